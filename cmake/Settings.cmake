# Build settings that stand in for values that would otherwise be built into the code.

# Key of the reversible scrambling with which the configuration store keeps the
# proxy password. Obfuscation only, not encryption: anyone with the program can
# undo it. Changing it makes stored proxy passwords unreadable. 24 bytes, as
# hexadecimal digits.
set(KEL_XOR_KEY_HEX "6b3e71a52c904fd81e77b2c6093af45d8861e2179bc053a4"
    CACHE STRING "Scrambling key of stored proxy passwords (48 hex digits)")
string(LENGTH "${KEL_XOR_KEY_HEX}" _kel_xor_len)
if(NOT _kel_xor_len EQUAL 48)
  message(FATAL_ERROR "KEL_XOR_KEY_HEX must hold 48 hexadecimal digits")
endif()

# The 7-character key of the cov_check proof that every request to the maker's
# web service carries; it must be the one the maker's service expects.
set(KEL_COV_CHECK_KEY "k7Qv2Lm" CACHE STRING "Key of the cov_check proof (7 characters)")
string(LENGTH "${KEL_COV_CHECK_KEY}" _kel_cov_len)
if(NOT _kel_cov_len EQUAL 7 OR KEL_COV_CHECK_KEY MATCHES "[\"\\\\]")
  message(FATAL_ERROR "KEL_COV_CHECK_KEY must hold 7 characters, without quotes or backslashes")
endif()
