#pragma once

#include "exec_stream.h"

#include <string>

// The platform's system-information program, in which the user inspects the
// devices attached to the computer.
namespace platform {

// The configuration key that names the program on Linux.
extern const char* const kSystemInfoProgramKey;

// The program's path: fixed on macOS; on Linux the configuration value, by
// default "/usr/bin/hardinfo".
std::string systemInfoProgram();

// Whether a configured path may be started: absolute, a regular executable
// file, owned by root and writable by nobody else, so that a path set from a
// web page can name only an installed program, never a downloaded file.
bool isTrustedProgram(const std::string& path);

// Starts the program without arguments (an argument vector, never a shell)
// in `child`. Throws exec_stream_t::error_t with the handle's text when a
// previous child still runs or the start fails, and std::runtime_error when
// the path is not trusted.
void startSystemInfo(exec_stream_t& child);

}  // namespace platform
