#pragma once

#include <cstdint>
#include <string>

// Process-wide settings of the HTTP client that only tests change. Out of the
// box they are empty, so production builds trust the system's CA store and
// use the client's own time-out. A child process picks them up from the
// environment variables KEL_TEST_CA_FILE and KEL_TEST_LOW_SPEED_SECS.
namespace httpcli_settings {

// A CA bundle trusted instead of the system's store; "" for the system's.
// Certificate and host-name checks stay on whatever this holds.
std::string caFile();
void setCaFile(const std::string& path);

// Seconds below 1 byte/s after which the maker-service client gives up on a
// stalled transfer; 0 uses the client's time-out.
uint32_t lowSpeedTime();
void setLowSpeedTime(uint32_t seconds);

}  // namespace httpcli_settings
