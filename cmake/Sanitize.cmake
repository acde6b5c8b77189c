# KEL_SANITIZE: AddressSanitizer (with leak detection) and UndefinedBehaviorSanitizer on every
# target. Every finding stops the program, so a test, or a child program it starts, cannot pass
# over one.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The shared runtime, so that shared libraries (libtal2) link against it as the programs do;
  # every program finds it through its run path.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
                  OUTPUT_VARIABLE _kel_asan_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_kel_asan_rt_dir "${_kel_asan_rt}" DIRECTORY)
  add_link_options(-shared-libsan "-Wl,-rpath,${_kel_asan_rt_dir}")
else()
  # GCC keeps the two runtimes apart, and its UBSan then writes to stderr only, whatever
  # log_path says (scripts/test-sanitize.sh builds with clang). Its instrumentation also makes
  # its flow analysis report libstdc++'s <regex>; the normal build keeps that warning.
  add_compile_options(-Wno-maybe-uninitialized)
endif()

