# Common compile settings and helpers for every target of the project.

add_library(sk_options INTERFACE)
target_compile_options(sk_options INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wno-unused-parameter)
target_include_directories(sk_options INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tools)
if(SKUMRING_SANITIZE)
  target_compile_options(sk_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(sk_options INTERFACE -fsanitize=address,undefined)
endif()
if(SKUMRING_TSAN)
  target_compile_options(sk_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(sk_options INTERFACE -fsanitize=thread)
endif()
# The tests a ThreadSanitizer tree registers: those of the parts with threads of their own
# (sound feeder, platform clock and sound output, video, the picture prefetch) and the sound
# stress program.
set(SKUMRING_TSAN_TESTS audio_test platform_test video_test image_prefetch_test sound_stress)
if(SKUMRING_FUZZ)
  # Instrument everything for coverage so the fuzzers see inside the libraries.
  target_compile_options(sk_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(sk_options INTERFACE -fsanitize=address,undefined)
endif()

# sk_library(NAME SOURCES... [LIBS ...])
function(sk_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PUBLIC sk_options ${A_LIBS})
endfunction()

# sk_test(NAME SOURCES... [LIBS ...]) — a GoogleTest executable registered with CTest.
function(sk_test name)
  if(NOT SKUMRING_TESTS OR (SKUMRING_TSAN AND NOT name IN_LIST SKUMRING_TSAN_TESTS))
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE sk_options ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                       PROPERTIES ENVIRONMENT "SKUMRING_BINARY_DIR=${CMAKE_BINARY_DIR}"
                       ENVIRONMENT_MODIFICATION "SKUMRING_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}")
endfunction()

# sk_fuzzer(NAME SOURCES... [LIBS ...]) — a libFuzzer target named fuzz_<NAME>, built with SKUMRING_FUZZ.
function(sk_fuzzer name)
  if(NOT SKUMRING_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(fuzz_${name} PRIVATE sk_options ${A_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# sk_bench(NAME SOURCES... [LIBS ...]) — a benchmark program in build/bench.
function(sk_bench name)
  if(NOT SKUMRING_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE sk_options ${A_LIBS})
  if(TARGET benchmark::benchmark)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# sk_tool(NAME SOURCES... [LIBS ...]) — a developer tool, built into its tool's
# own build folder (build/tools/<area>): build/bin holds only the programs
# people run (skumring, skumring-record, skumring-data).
function(sk_tool name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE sk_options ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# The show's content for the tests that play it: this tree's own data.dat, or
# another tree's named with -DSKUMRING_SHOW_ARCHIVE=PATH (the sanitiser tree
# takes the normal build's). The test gets the path as the macro
# SKUMRING_SHOW_ARCHIVE and fails when the file is not there; where neither is
# given, the tests that need it are left out of the tree (#ifdef), never skipped.
set(SKUMRING_SHOW_ARCHIVE "" CACHE FILEPATH "data.dat of another tree, for the tests that play the show")
function(sk_uses_show_archive target)
  if(NOT TARGET ${target})
    return()
  endif()
  if(SKUMRING_CONTENT)
    set(archive ${CMAKE_BINARY_DIR}/bin/data.dat)
    add_dependencies(${target} content)
  elseif(SKUMRING_SHOW_ARCHIVE)
    set(archive ${SKUMRING_SHOW_ARCHIVE})
  else()
    return()
  endif()
  target_compile_definitions(${target} PRIVATE SKUMRING_SHOW_ARCHIVE="${archive}")
endfunction()
