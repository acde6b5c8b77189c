set(KEL_WARNINGS -Wall -Wextra)

# kel_library(NAME DIR [LIBS ...]): one static library from every source of a
# subsystem folder, so adding a file needs no edit here.
function(kel_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${KEL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# kel_tests(LIBS ...): one test program per *_test.cpp of the current folder,
# each of its cases a CTest test so that ctest -j spreads them.
function(kel_tests)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  foreach(_t ${_tests})
    get_filename_component(_n "${_t}" NAME_WE)
    file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(REPLACE "/" "_" _prefix "${_rel}")
    set(_target "${_prefix}_${_n}")
    add_executable(${_target} "${_t}")
    target_compile_options(${_target} PRIVATE ${KEL_WARNINGS})
    target_link_libraries(${_target} PRIVATE ${ARG_LIBS} kel_testsupport GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${_target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
