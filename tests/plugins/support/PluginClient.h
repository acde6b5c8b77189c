#pragma once

#include <string>

// A client that speaks to a plug-in over a plain socket, so tests see every
// byte the plug-in writes.
namespace plugintest {

// A port on 127.0.0.1 that was free a moment ago.
int freePort();

// Sends `request` as it is, half-closes, and returns everything the server
// wrote until it closed the connection ("" when it wrote nothing).
std::string rawExchange(int port, const std::string& request);

// Request texts as the service's HTTP client sends them.
std::string getRequest(int port, const std::string& path);
std::string postRequest(int port, const std::string& body, const std::string& path = "/");

// The HTTP body of a complete response, "" when there is none.
std::string bodyOf(const std::string& response);

// Waits until a plug-in answers /getversion on the port; false when it never does
// within about ten seconds.
bool waitUntilAnswering(int port);

}  // namespace plugintest
