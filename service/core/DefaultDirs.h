#pragma once

#include <string>

// "<executable's folder>/../Resources" made canonical, joined with "htdocs".
// Throws the file-system error when the Resources folder is missing.
std::string GetDefHTDocsDir(const char* exePath, const char* homeDir);
