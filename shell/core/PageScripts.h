#pragma once

#include <string>

namespace kelshell {

// The text with each ill-formed UTF-8 sequence (each maximal part of one) replaced by U+FFFD,
// as the page's own decoder would read it.
std::string validUtf8(const std::string& text);

// The text as a JavaScript string literal, safe to place in a script that the shell runs. The
// view drops a script that is not valid UTF-8 as a whole, so the literal is made of valid text.
std::string jsQuoted(const std::string& text);

// Defined in the top frame of every page before its own scripts: cefQuery and cefQueryCancel,
// which hand each request to the bridge world's script as a "kelquery" event of the document,
// and console messages to the "kelConsole" handler.
extern const char* const kBridgeScript;

// The script world that alone reaches the shell's "kelQuery" handler: no script of a page runs
// in it, and the handler is not visible to a page's own scripts in any frame.
extern const char* const kBridgeWorld;

// Runs in the bridge world of every frame before the frame's own scripts. The top frame's copy
// passes requests on with the address its document was loaded from (which no script of the page
// can change afterwards), until a frame of the read-write web root has been in the page: such a
// frame has the page's origin, so it can call the page's functions or leave its own code behind
// in the page, also after it is gone. A frame's copy marks its top page so, before the frame's
// own scripts run.
extern const char* const kBridgeWorldScript;

// The script that hands query id of the page its answer, or its failure when ok is false; a
// page other than the one named ignores it.
std::string queryReplyScript(const std::string& page, int id, bool ok, const std::string& text);

}  // namespace kelshell
