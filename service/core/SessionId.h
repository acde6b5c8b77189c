#pragma once

#include <string>

// The id generator start-up hands to the session manager: the MD5 of `random`
// followed by `user` as 32 lower-case hex digits, or "" when `len` is 32 or less.
void gen_session_id(char* out, unsigned long len, const char* random, const char* user);

// `count` characters of [a-zA-Z0-9] drawn from the kernel's cryptographic
// random source; throws std::runtime_error when that source fails.
std::string randomSessionText(size_t count);
