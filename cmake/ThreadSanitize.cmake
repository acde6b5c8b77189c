# KEL_TSAN: ThreadSanitizer on every target. Reports go where TSAN_OPTIONS says
# (scripts/test-tsan.sh gathers them, the child programs' included).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KEL_TSAN needs clang (CC=clang CXX=clang++)")
endif()
if(KEL_SANITIZE OR KEL_BUILD_FUZZ)
  message(FATAL_ERROR "KEL_TSAN cannot be combined with KEL_SANITIZE or KEL_BUILD_FUZZ")
endif()
add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
add_link_options(-fsanitize=thread)

# The runtime is linked into the programs only (its shared form crashes at start-up), and a
# shared library takes its symbols from the program that loads it; so libtal2, which links
# with --no-undefined, is allowed them once its targets exist.
function(_kel_tsan_runtime_from_program)
  foreach(_t tal2 tal2_emulated)
    if(TARGET ${_t})
      set_property(TARGET ${_t} APPEND PROPERTY LINK_OPTIONS "-Wl,-z,undefs")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kel_tsan_runtime_from_program)
