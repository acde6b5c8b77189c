#pragma once

#include <string>

namespace kelshell {

// True when the address is on the service: "http://" + service address, then its end or "/".
bool isOnService(const std::string& url, const std::string& serviceAddress);

// Whether a main-window navigation stays in the window; every other address goes to the
// user's default browser.
bool keepInWindow(const std::string& url, const std::string& serviceAddress);

// Bridge requests come only from the main frame of a service page, never from the read-write
// web root, which holds files the service fetched from outside.
bool bridgeAllowed(bool mainFrame, const std::string& pageUrl, const std::string& serviceAddress);

}  // namespace kelshell
