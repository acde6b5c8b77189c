/*
 * Screens a text before it becomes one name in a path.
 */
#include "PathComponent.h"

bool isPlainPathComponent(const std::string& text) {
  if (text.empty() || text == ".") return false;
  // The length 3 keeps the NUL in the searched set.
  if (text.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
  return text.find("..") == std::string::npos;
}
