#pragma once

#include <cstddef>
#include <string>

// Checks on an incoming plug-in request that keep the plug-in to its one
// client, the local service, and bound what a request may cost.
namespace requestchecks {

// Largest JSON-RPC body the plug-in reads.
constexpr std::size_t kMaxBody = 64 * 1024;
// Bytes read when a request says nothing about its body length.
constexpr std::size_t kBodyWithoutLength = 1024;

// True for a request the local service sent: its Host is exactly
// "127.0.0.1:<port>" and nothing marks it as sent by a web page (no Origin,
// Sec-Fetch-Site absent, "none" or "same-origin"). Null means the header is absent.
bool isFromLocalService(const char* host, const char* origin, const char* secFetchSite, int port);

// How many body bytes to read for the given Content-Length header (null when
// absent): false when the length is negative or above kMaxBody. A header that is
// not a number counts as 0, as a plain decimal read would take it.
bool bodyLength(const char* contentLength, std::size_t& length);

// The text cut to `limit` bytes with "..." appended, so that request bodies
// cannot flood the log.
std::string cutForLog(const std::string& text, std::size_t limit = 256);

}  // namespace requestchecks
