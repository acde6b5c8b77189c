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

// Whether the path's file name is one of the system-information programs
// known (on Linux "hardinfo", "hardinfo2", "kinfocenter").
bool isSystemInfoName(const std::string& path);

// Whether a configured path may be started: absolute, named as a known
// system-information program, a regular executable file, owned by root and
// writable by nobody else. So a request that slips past the origin checks can
// start that program at most, never another installed one (a reboot) or a
// downloaded file.
bool isTrustedProgram(const std::string& path);

// Starts the program without arguments (an argument vector, never a shell)
// in `child`. Throws exec_stream_t::error_t with the handle's text when a
// previous child still runs or the start fails, and std::runtime_error when
// the path is not trusted.
void startSystemInfo(exec_stream_t& child);

}  // namespace platform
