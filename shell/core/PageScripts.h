#pragma once

#include <string>

namespace kelshell {

// The text as a JavaScript string literal, safe to place in a script that the shell runs.
std::string jsQuoted(const std::string& text);

// Defined in every service page before its own scripts: cefQuery and cefQueryCancel over the
// shell's "kelQuery" handler, and console messages to the "kelConsole" handler.
extern const char* const kBridgeScript;

// The script that hands a query its answer, or its failure when ok is false.
std::string queryReplyScript(int id, bool ok, const std::string& text);

}  // namespace kelshell
