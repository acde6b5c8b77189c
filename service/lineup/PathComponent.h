#pragma once

#include <string>

// True when the text can stand as one file or folder name inside a folder:
// not empty, no '/', '\\' or NUL, and no "..". Texts from outside (the maker's
// service rows) are checked with it before they become part of a path.
bool isPlainPathComponent(const std::string& text);
