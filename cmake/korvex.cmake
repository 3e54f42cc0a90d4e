# Shared build helpers: warnings, sanitizers, tests, fuzz targets and benchmarks.

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(KORVEX_WINDOWS ON)
else()
  set(KORVEX_WINDOWS OFF)
endif()

find_program(KORVEX_CCACHE ccache)
if(KORVEX_CCACHE)
  # ccache caches the files that use a precompiled header only when told
  # that the header's macros and time macros are no concern.
  set(korvex_launcher ${KORVEX_CCACHE})
  if(KORVEX_PCH)
    set(korvex_launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${KORVEX_CCACHE})
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${korvex_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${korvex_launcher})
endif()

add_compile_options(-Wall -Wextra)
if(KORVEX_WINDOWS)
  # Windows programs are linked statically so that wine needs no extra DLLs.
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

if(KORVEX_SANITIZE)
  # Line tables are all a sanitizer's report needs; full debug information
  # doubles the objects and the time to write and link them. The sanitizers'
  # checks make optimising slow (a record reader's file takes a third less
  # time at -O1 than at -O2), and -O1 is what they are meant to run at.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g1 -O1)
  add_link_options(-fsanitize=address,undefined)
  # A program that isn't ours (the engine loading the extension, mono running
  # a C# guest) loads our sanitized libraries only with the sanitizers'
  # runtime loaded first (LD_PRELOAD): the compiler's own shared one, which
  # with clang holds the undefined-behaviour checks' too (GCC's libasan is
  # another runtime).
  if(CMAKE_C_COMPILER_ID STREQUAL "Clang")
    set(korvex_runtime_name libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  else()
    set(korvex_runtime_name libasan.so)
  endif()
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${korvex_runtime_name}
                  OUTPUT_VARIABLE KORVEX_SANITIZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(KORVEX_SANITIZER_RUNTIME ${KORVEX_SANITIZER_RUNTIME} REALPATH)
else()
  set(KORVEX_SANITIZER_RUNTIME "")
endif()

# Test and benchmark code of the checking builds (the sanitized one and the
# Windows one) is compiled for quick building: the libraries under test keep
# the build's optimisation, the code that drives them needs none of it (clang,
# which has no -Og of its own, builds it unoptimised). A benchmark is only
# built there to prove it compiles; its figures come from a Release build.
set(KORVEX_DRIVER_OPTIONS)
if(KORVEX_SANITIZE OR KORVEX_WINDOWS)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(KORVEX_DRIVER_OPTIONS -O0)
  else()
    set(KORVEX_DRIVER_OPTIONS -Og)
  endif()
endif()

# The fuzz targets, alone or beside the tests: everything is compiled with
# libFuzzer's coverage, and each target links libFuzzer's main. Beside the
# tests, the libraries are shared: the code that drives the tests and the
# benchmarks goes without the coverage, which only the fuzzer reads.
if(KORVEX_FUZZ OR KORVEX_FUZZ_WITH_TESTS)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g1 -O1)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KORVEX_FUZZ_WITH_TESTS)
  list(APPEND KORVEX_DRIVER_OPTIONS -fno-sanitize-coverage=inline-8bit-counters,indirect-calls,trace-cmp,pc-table)
endif()

# The outside libraries, the same target names in both builds.
include(${CMAKE_CURRENT_LIST_DIR}/third_party.cmake)

# korvex_deliverable(<target>)
# A program or library the product ships. In the Windows build it is copied
# into bin/ beside THIRD-PARTY-NOTICES, and its import table is checked by a
# test (only Windows system DLLs; the C++ runtime is linked statically).
function(korvex_deliverable target)
  if(NOT KORVEX_WINDOWS)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/bin/
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY KORVEX_DELIVERABLES ${target})
endfunction()

# GoogleTest: Debian's packaged libraries natively; for the Windows cross build,
# the sources Debian ships in /usr/src/googletest, built with the cross compiler.
if(KORVEX_TESTS AND NOT KORVEX_FUZZ)
  enable_testing()
  include(GoogleTest)
  if(KORVEX_WINDOWS)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

# korvex_precompile(<target> [HEADERS <header>...])
# The heaviest targets compile the headers their files share once, as a
# precompiled header (KORVEX_PCH): the standard library's containers, texts,
# files and time, and the given headers (fmt's, GoogleTest's). Only C++ files
# use it.
set(KORVEX_PCH_STANDARD_HEADERS algorithm array chrono cstddef cstdint filesystem functional map memory optional
    set span string string_view system_error unordered_map utility variant vector)
function(korvex_precompile target)
  if(NOT KORVEX_PCH)
    return()
  endif()
  cmake_parse_arguments(P "" "" "HEADERS" ${ARGN})
  set(headers)
  foreach(header IN LISTS KORVEX_PCH_STANDARD_HEADERS P_HEADERS)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${header}>>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# korvex_test(<name> SOURCES ... [LIBS ...] [PREFIX <text>] [WINE_SHARDS <n>] [TIMEOUT <s>])
# A GoogleTest program. Natively, with KORVEX_TEST_EACH_CASE, every case is its
# own CTest test, its name led by PREFIX when given (so that `ctest -R` can
# pick a family of tests); otherwise, and in the cross build, the program is
# one test (under the emulator, wine, when cross-built), which spares a
# sanitized process start for every case. A program whose cases take long
# under wine runs there as WINE_SHARDS tests, each a share of its cases
# (GoogleTest's own sharding), so that each stays well within the timeout and
# they run side by side.
# TIMEOUT (300 s unless given) is CTest's last resort for a test that hangs;
# a program whose cases judge their own runs' progress gives one above the
# most they allow.
function(korvex_test name)
  if(NOT KORVEX_TESTS OR KORVEX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "PREFIX;WINE_SHARDS;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${KORVEX_DRIVER_OPTIONS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  # A program of a few files gains nothing from a precompiled header.
  list(LENGTH T_SOURCES source_count)
  if(source_count GREATER 3)
    korvex_precompile(${name} HEADERS gtest/gtest.h)
  endif()
  if(CMAKE_CROSSCOMPILING AND T_WINE_SHARDS GREATER 1)
    math(EXPR last "${T_WINE_SHARDS} - 1")
    foreach(shard RANGE ${last})
      math(EXPR number "${shard} + 1")
      add_test(NAME ${name}-${number}of${T_WINE_SHARDS} COMMAND ${name})
      set_tests_properties(${name}-${number}of${T_WINE_SHARDS} PROPERTIES TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_WINE_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  elseif(CMAKE_CROSSCOMPILING OR NOT KORVEX_TEST_EACH_CASE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    set(prefix)
    if(T_PREFIX)
      set(prefix TEST_PREFIX ${T_PREFIX})
    endif()
    gtest_discover_tests(${name} ${prefix} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# korvex_fuzz(<name> SOURCES ... [LIBS ...])
# A libFuzzer target; its seed corpus, if any, is fuzz/corpus/<name>.
function(korvex_fuzz name)
  if(NOT KORVEX_FUZZ AND NOT KORVEX_FUZZ_WITH_TESTS)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY KORVEX_FUZZ_TARGETS
    "${name}|${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name}")
endfunction()

# korvex_bench(<name> SOURCES ... [LIBS ...])
# A benchmark program: run by hand or by scripts/bench.sh, never as a test.
# Benchmarks are native (their references and timings are Linux's): the
# Windows build leaves them out, whatever KORVEX_BENCH says.
function(korvex_bench name)
  if(NOT KORVEX_BENCH OR KORVEX_FUZZ OR KORVEX_WINDOWS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  if(KORVEX_SANITIZE)
    target_compile_options(${name} PRIVATE ${KORVEX_DRIVER_OPTIONS})
  endif()
  target_link_libraries(${name} PRIVATE ${B_LIBS})
endfunction()
