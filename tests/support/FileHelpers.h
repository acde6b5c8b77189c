#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

namespace testsupport {

// The whole file as bytes; throws std::runtime_error when it cannot be read.
std::string readFile(const boost::filesystem::path& p);

// Writes the bytes, creating missing parent folders; throws on failure.
void writeFile(const boost::filesystem::path& p, const std::string& content);

// `n` pseudo-random bytes, the same for the same seed.
std::string randomBytes(size_t n, unsigned seed);

// True when the tests run under CI, where skipping a test for a missing
// facility (FUSE, openssl) is not allowed.
bool runningUnderCI();

}  // namespace testsupport
