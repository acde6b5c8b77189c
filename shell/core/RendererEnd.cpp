/*
 * Decides by a lower-case prefix comparison whether a window returns to its start page.
 */
#include "RendererEnd.h"

#include <algorithm>
#include <cctype>

namespace kelshell {

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

bool reloadStartPageAfterRendererEnd(const std::string& startPage, const std::string& frameUrl) {
  if (startPage.empty() || startPage == "chrome://crash") return false;
  if (frameUrl.empty()) return false;
  // A longer address still counts as the start page: start "app/ui" and frame "App/ui?x=1" give
  // false.
  return lower(frameUrl).compare(0, startPage.size(), lower(startPage)) != 0;
}

}  // namespace kelshell
