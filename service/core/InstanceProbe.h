#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Whether another service answers "/getVersion" with the product title on one
// of the ports (those outside 1025..65535 are skipped).
bool IsProcessRunning(const std::vector<int>& ports);

// libcurl write callback: appends up to size*count bytes, stopping at a zero byte.
size_t curlCB(char* data, size_t size, size_t count, std::string* out);
