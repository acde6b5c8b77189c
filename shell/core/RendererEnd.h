#pragma once

#include <string>

namespace kelshell {

// Whether a main window whose page's web process ended loads its start page
// again. Not when it has no start page or was started on the crash address,
// not when its frame had no address yet, and not when the frame was on the
// start page (addresses compared in lower case): that page just ended the
// process and would only end it again.
bool reloadStartPageAfterRendererEnd(const std::string& startPage, const std::string& frameUrl);

}  // namespace kelshell
