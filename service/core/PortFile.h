#pragma once

#include <string>

// Writes the address (up to its first ",") into "<writeDir>/cache/port.txt"
// with no line end. True when the file could not be opened.
bool SaveHTTPPortFile(const std::string& address, const std::string& writeDir);
// Deletes the port file; a missing file is not reported.
void RemoveHTTPPortFile(const std::string& writeDir);
