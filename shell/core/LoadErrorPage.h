#pragma once

#include <string>

namespace kelshell {

// The page shown for a load that failed, as a data address: the failed address and the error's
// text and code, each as plain text of the page.
std::string loadErrorPage(const std::string& failedUrl, const std::string& errorText, int errorCode);

}  // namespace kelshell
