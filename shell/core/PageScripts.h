#pragma once

#include <string>

namespace kelshell {

// The text with each ill-formed UTF-8 sequence (each maximal part of one) replaced by U+FFFD,
// as the page's own decoder would read it.
std::string validUtf8(const std::string& text);

// The text as a JavaScript string literal, safe to place in a script that the shell runs. The
// view drops a script that is not valid UTF-8 as a whole, so the literal is made of valid text.
std::string jsQuoted(const std::string& text);

// Defined in every service page before its own scripts: cefQuery and cefQueryCancel over the
// shell's "kelQuery" handler, and console messages to the "kelConsole" handler.
extern const char* const kBridgeScript;

// The script that hands query id of the page its answer, or its failure when ok is false; a
// page other than the one named ignores it.
std::string queryReplyScript(const std::string& page, int id, bool ok, const std::string& text);

}  // namespace kelshell
