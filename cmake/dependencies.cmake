# Third-party code built from Debian's source packages, fetched into the build tree by ./run.

if(NOT QV_TINYXML_DIR OR NOT EXISTS ${QV_TINYXML_DIR}/tinyxml.h)
  message(FATAL_ERROR "QV_TINYXML_DIR must point at the unpacked tinyxml source (./run fetches it)")
endif()
add_library(tinyxml STATIC
  ${QV_TINYXML_DIR}/tinyxml.cpp ${QV_TINYXML_DIR}/tinystr.cpp
  ${QV_TINYXML_DIR}/tinyxmlerror.cpp ${QV_TINYXML_DIR}/tinyxmlparser.cpp)
target_compile_definitions(tinyxml PUBLIC TIXML_USE_STL)
target_include_directories(tinyxml SYSTEM PUBLIC ${QV_TINYXML_DIR})
target_compile_options(tinyxml PRIVATE -w)

# GoogleTest from Debian's googletest package, built with the cross compiler.
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Google Benchmark, when its source was fetched.
if(QV_BENCHMARK_DIR AND EXISTS ${QV_BENCHMARK_DIR}/CMakeLists.txt)
  set(BENCHMARK_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
  set(BENCHMARK_ENABLE_GTEST_TESTS OFF CACHE BOOL "" FORCE)
  set(BENCHMARK_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
  set(BENCHMARK_ENABLE_WERROR OFF CACHE BOOL "" FORCE)
  set(BENCHMARK_ENABLE_LTO OFF CACHE BOOL "" FORCE)
  # Cross builds cannot run its feature probes; the mingw toolchain has both.
  set(HAVE_STD_REGEX ON CACHE BOOL "" FORCE)
  set(HAVE_STEADY_CLOCK ON CACHE BOOL "" FORCE)
  set(GIT_VERSION 1.7.1)
  add_subdirectory(${QV_BENCHMARK_DIR} ${CMAKE_BINARY_DIR}/benchmark EXCLUDE_FROM_ALL)
  # Its Windows code calls the ANSI API through TCHAR: build it without the project's UNICODE
  # (flags come after the definitions on the command line, so -U wins).
  target_compile_options(benchmark PRIVATE -UUNICODE -U_UNICODE)
  set(QV_HAVE_BENCHMARK ON)
endif()
