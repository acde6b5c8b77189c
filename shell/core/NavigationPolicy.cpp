#include "NavigationPolicy.h"

#include <cctype>
#include <utility>

namespace kelshell {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string decodedOnce(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The server decodes the path before it maps it to a folder, and its own file
// handler decodes it once more, so the tests must see the text fully decoded.
std::string percentDecoded(std::string s) {
  for (;;) {
    std::string next = decodedOnce(s);
    if (next == s) return s;
    s = std::move(next);
  }
}

}  // namespace

bool isOnService(const std::string& url, const std::string& serviceAddress) {
  const std::string origin = "http://" + serviceAddress;
  if (!startsWith(url, origin)) return false;
  return url.size() == origin.size() || url[origin.size()] == '/';
}

bool keepInWindow(const std::string& url, const std::string& serviceAddress) {
  // WebKit loads about:blank into a new view before any page.
  if (url == "about:blank") return true;
  if (percentDecoded(url).find("htdocsrw/reports") != std::string::npos) return false;
  return isOnService(url, serviceAddress) || startsWith(url, "chrome-devtools");
}

bool bridgeAllowed(bool mainFrame, const std::string& pageUrl, const std::string& serviceAddress) {
  if (!mainFrame || !isOnService(pageUrl, serviceAddress)) return false;
  std::string path = pageUrl.substr(("http://" + serviceAddress).size());
  path = percentDecoded(path.substr(0, path.find_first_of("?#")));
  // On a volume that ignores case the folder answers to every spelling of its name.
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path.find("htdocsrw") == std::string::npos;
}

}  // namespace kelshell
