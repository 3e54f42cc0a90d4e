# The outside libraries, one target per concern with the same name in both
# builds, so that a module names what it needs once:
#   korvex_dep_fmt       text formatting (fmt)
#   korvex_dep_utf8proc  Unicode classes and case (utf8proc)
#   korvex_dep_sodium    signatures, digests, random (libsodium)
#   korvex_dep_zlib      deflate (zlib)
#   korvex_dep_png       PNG (libpng)
#   korvex_dep_json      JSON for tests and benchmarks (nlohmann-json, header-only)
#   korvex_dep_toml      an independent TOML reader for tests and benchmarks
#                        (toml++, header-only)
#   korvex_dep_lua       the addons' scripting language (Lua 5.4)
#   korvex_dep_zydis     the x86 instruction decoder the kit's hooks read code
#                        with (Zydis, over Zycore)
# Natively each is Debian's binary package, but Lua, which both builds compile
# from its source package as C++. For Windows, zlib is Debian's
# mingw-w64 build, nlohmann-json and toml++ are used header-only from Debian's
# headers, and fmt, utf8proc, libsodium, libpng and Zydis are compiled here as
# static libraries from Debian's source packages, which scripts/install-deps.sh
# fetches into build/third_party/ (outside the tree's sources); Zycore, of
# which Zydis's decoder uses the headers only, comes from Debian's headers. The
# Windows build writes THIRD-PARTY-NOTICES beside its deliverables with the
# licence of each library they carry.

set(KORVEX_THIRD_PARTY_DIR "${PROJECT_SOURCE_DIR}/build/third_party" CACHE PATH
    "Debian source packages of the libraries the Windows build compiles")

# korvex_dep(<name> <library>...): the target korvex_dep_<name> over them.
function(korvex_dep name)
  add_library(korvex_dep_${name} INTERFACE)
  target_link_libraries(korvex_dep_${name} INTERFACE ${ARGN})
endfunction()

# The folder of one fetched source package; a clear stop when it is missing.
function(korvex_third_party_source out folder)
  set(dir ${KORVEX_THIRD_PARTY_DIR}/${folder})
  if(NOT EXISTS ${dir}/.debian-source)
    message(FATAL_ERROR "The build compiles ${folder} from Debian's source package, "
                        "which is not in ${KORVEX_THIRD_PARTY_DIR}: run scripts/install-deps.sh")
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()


# Lua 5.4 in both builds from Debian's source package, compiled as C++: a Lua
# error then unwinds as an exception, so the destructors of the C++ frames it
# crosses run (Debian's liblua5.4 is C, whose errors longjmp over them). Only
# the core and the libraries an addon may have; no interpreter, io or package.
korvex_third_party_source(lua_dir lua)
set(lua_sources lapi lcode lctype ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser
                lstate lstring ltable ltm lundump lvm lzio lauxlib lbaselib lcorolib ldblib lmathlib
                loslib lstrlib ltablib lutf8lib)
list(TRANSFORM lua_sources PREPEND ${lua_dir}/src/)
list(TRANSFORM lua_sources APPEND .c)
set_source_files_properties(${lua_sources} PROPERTIES LANGUAGE CXX)
add_library(korvex_lua_vm STATIC EXCLUDE_FROM_ALL ${lua_sources})
target_include_directories(korvex_lua_vm SYSTEM PUBLIC ${lua_dir}/src)
target_compile_options(korvex_lua_vm PRIVATE -w)
if(NOT KORVEX_WINDOWS)
  target_compile_definitions(korvex_lua_vm PRIVATE LUA_USE_POSIX)
endif()
korvex_dep(lua korvex_lua_vm)

if(NOT KORVEX_WINDOWS)
  find_package(PkgConfig REQUIRED)
  find_package(fmt REQUIRED)
  pkg_check_modules(KORVEX_UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
  pkg_check_modules(KORVEX_SODIUM REQUIRED IMPORTED_TARGET libsodium)
  find_package(ZLIB REQUIRED)
  find_package(PNG REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(zydis 4 REQUIRED)

  korvex_dep(fmt fmt::fmt)
  korvex_dep(utf8proc PkgConfig::KORVEX_UTF8PROC)
  korvex_dep(sodium PkgConfig::KORVEX_SODIUM)
  korvex_dep(zlib ZLIB::ZLIB)
  korvex_dep(png PNG::PNG)
  korvex_dep(json nlohmann_json::nlohmann_json)
  korvex_dep(zydis Zydis::Zydis)
  if(KORVEX_TESTS OR KORVEX_BENCH)
    pkg_check_modules(KORVEX_TOMLPLUSPLUS REQUIRED IMPORTED_TARGET tomlplusplus)
    korvex_dep(toml PkgConfig::KORVEX_TOMLPLUSPLUS)
  endif()
  return()
endif()

# Header-only libraries: their Debian headers copied into the build, so that
# the cross compiler sees them without the rest of the Linux /usr/include.
function(korvex_third_party_headers target)
  set(include_dir ${CMAKE_BINARY_DIR}/third_party/${target}/include)
  foreach(dir IN LISTS ARGN)
    file(COPY ${dir} DESTINATION ${include_dir})
  endforeach()
  korvex_dep(${target})
  target_include_directories(korvex_dep_${target} SYSTEM INTERFACE ${include_dir})
endfunction()

korvex_third_party_headers(json /usr/include/nlohmann)
korvex_third_party_headers(toml /usr/include/toml++)
target_compile_definitions(korvex_dep_toml INTERFACE TOML_HEADER_ONLY=1)

# Debian's mingw-w64 zlib, the static library (never the DLL's import library).
find_library(KORVEX_ZLIB_STATIC NAMES libz.a REQUIRED)
find_path(KORVEX_ZLIB_INCLUDE zlib.h REQUIRED)
korvex_dep(zlib ${KORVEX_ZLIB_STATIC})
target_include_directories(korvex_dep_zlib SYSTEM INTERFACE ${KORVEX_ZLIB_INCLUDE})

# The libraries compiled here are code of others: their own warnings are theirs.
set(korvex_third_party_options -w)

# fmt: its two sources, compiled once (used header-only, every file that
# formats would compile fmt's whole implementation again).
korvex_third_party_source(fmt_dir fmt)
add_library(korvex_fmt STATIC EXCLUDE_FROM_ALL ${fmt_dir}/src/format.cc ${fmt_dir}/src/os.cc)
target_include_directories(korvex_fmt SYSTEM PUBLIC ${fmt_dir}/include)
target_compile_options(korvex_fmt PRIVATE ${korvex_third_party_options})
korvex_dep(fmt korvex_fmt)

# utf8proc: one source file (it includes its data table).
korvex_third_party_source(utf8proc_dir utf8proc)
add_library(korvex_utf8proc STATIC EXCLUDE_FROM_ALL ${utf8proc_dir}/utf8proc.c)
target_include_directories(korvex_utf8proc SYSTEM PUBLIC ${utf8proc_dir})
target_compile_definitions(korvex_utf8proc PUBLIC UTF8PROC_STATIC)
target_compile_options(korvex_utf8proc PRIVATE ${korvex_third_party_options})
korvex_dep(utf8proc korvex_utf8proc)

# libsodium: every portable source, with the settings its configure script
# would make for x86-64 with GCC, less the hand-written assembly and the AVX
# paths (GCC does not align the Windows stack for AVX spills). The portable
# code gives the same results; only speed differs.
korvex_third_party_source(sodium_dir libsodium)
file(GLOB_RECURSE sodium_sources ${sodium_dir}/src/libsodium/*.c)
add_library(korvex_sodium STATIC EXCLUDE_FROM_ALL ${sodium_sources})
# Its version header, made from the template beside the other headers as its
# configure script makes it (the full library, not the minimal one).
function(korvex_sodium_version_header sodium_dir)
  file(STRINGS ${sodium_dir}/configure.ac sodium_init REGEX "^AC_INIT\\(\\[libsodium\\]")
  file(STRINGS ${sodium_dir}/configure.ac sodium_major REGEX "^SODIUM_LIBRARY_VERSION_MAJOR=")
  file(STRINGS ${sodium_dir}/configure.ac sodium_minor REGEX "^SODIUM_LIBRARY_VERSION_MINOR=")
  string(REGEX REPLACE ".*\\],\\[([0-9.]+)\\].*" "\\1" VERSION "${sodium_init}")
  string(REGEX REPLACE ".*=" "" SODIUM_LIBRARY_VERSION_MAJOR "${sodium_major}")
  string(REGEX REPLACE ".*=" "" SODIUM_LIBRARY_VERSION_MINOR "${sodium_minor}")
  set(SODIUM_LIBRARY_MINIMAL_DEF "")
  configure_file(${sodium_dir}/src/libsodium/include/sodium/version.h.in
                 ${sodium_dir}/src/libsodium/include/sodium/version.h @ONLY)
endfunction()
korvex_sodium_version_header(${sodium_dir})
target_include_directories(korvex_sodium SYSTEM PUBLIC ${sodium_dir}/src/libsodium/include)
target_include_directories(korvex_sodium PRIVATE ${sodium_dir}/src/libsodium/include/sodium)
target_compile_definitions(korvex_sodium PUBLIC SODIUM_STATIC
                                         PRIVATE CONFIGURED=1 NATIVE_LITTLE_ENDIAN=1 HAVE_TI_MODE=1)
target_compile_options(korvex_sodium PRIVATE ${korvex_third_party_options})
# Random bytes come from RtlGenRandom (advapi32).
target_link_libraries(korvex_sodium PUBLIC advapi32)
korvex_dep(sodium korvex_sodium)

# libpng: its portable sources with the configuration it ships prebuilt.
korvex_third_party_source(png_dir libpng)
set(png_config ${CMAKE_BINARY_DIR}/third_party/libpng/include)
configure_file(${png_dir}/scripts/pnglibconf.h.prebuilt ${png_config}/pnglibconf.h COPYONLY)
set(png_sources png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans
                pngwio pngwrite pngwtran pngwutil)
list(TRANSFORM png_sources PREPEND ${png_dir}/)
list(TRANSFORM png_sources APPEND .c)
# Built with every Windows build, so that it stays ready for the deliverables
# that will write PNG files.
add_library(korvex_png STATIC ${png_sources})
target_include_directories(korvex_png SYSTEM PUBLIC ${png_dir} ${png_config})
target_compile_options(korvex_png PRIVATE ${korvex_third_party_options})
target_link_libraries(korvex_png PUBLIC korvex_dep_zlib)
korvex_dep(png korvex_png)

# Zydis: its decoder (with the register, mnemonic and address helpers it
# needs), built as Debian builds it but static and without the encoder and
# the formatter, which the kit doesn't use. Zycore, its base, is types and
# macros as far as the decoder goes: no code of it is linked, so its headers
# from Debian's libzycore-dev (the version Zydis is built against natively)
# are enough.
korvex_third_party_source(zydis_dir zydis)
set(zycore_include ${CMAKE_BINARY_DIR}/third_party/zycore/include)
file(COPY /usr/include/Zycore DESTINATION ${zycore_include})
set(zydis_sources Decoder DecoderData MetaInfo Mnemonic Register Segment SharedData String Utils Zydis)
list(TRANSFORM zydis_sources PREPEND ${zydis_dir}/src/)
list(TRANSFORM zydis_sources APPEND .c)
add_library(korvex_zydis STATIC EXCLUDE_FROM_ALL ${zydis_sources})
target_include_directories(korvex_zydis SYSTEM PUBLIC ${zydis_dir}/include ${zycore_include})
target_include_directories(korvex_zydis PRIVATE ${zydis_dir}/src)
target_compile_definitions(korvex_zydis PUBLIC ZYDIS_STATIC_BUILD ZYCORE_STATIC_BUILD ZYDIS_DISABLE_ENCODER
                                               ZYDIS_DISABLE_FORMATTER)
target_compile_options(korvex_zydis PRIVATE ${korvex_third_party_options})
korvex_dep(zydis korvex_zydis)

# THIRD-PARTY-NOTICES: each library of the Windows build, with its version
# and its licence as Debian states it (the source package's debian/copyright,
# or the installed package's copyright file).
set(notices "Third-party software in the Windows build of Korvex\n")
string(APPEND notices "\nThe Windows build uses the libraries below; each deliverable carries those it links, "
                      "statically.\n")
function(korvex_notice name version copyright)
  file(READ ${copyright} text)
  string(APPEND notices "\n==============================================================================\n"
                        "${name} ${version}\n"
                        "==============================================================================\n\n"
                        "${text}")
  set(notices "${notices}" PARENT_SCOPE)
endfunction()
function(korvex_installed_notice name package)
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${package} OUTPUT_VARIABLE version
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${package} is not installed: run scripts/install-deps.sh")
  endif()
  korvex_notice("${name}" "${version}" /usr/share/doc/${package}/copyright)
  set(notices "${notices}" PARENT_SCOPE)
endfunction()
function(korvex_source_notice name dir)
  file(STRINGS ${dir}/.debian-source stamp LIMIT_COUNT 1)
  # "<package> <version of the Linux build's package> (source <version compiled>)"
  if(stamp MATCHES "\\(source ([^)]+)\\)")
    set(version ${CMAKE_MATCH_1})
  else()
    string(REGEX MATCH "[^ ]+$" version "${stamp}")
  endif()
  korvex_notice("${name}" "${version}" ${dir}/debian/copyright)
  set(notices "${notices}" PARENT_SCOPE)
endfunction()
# The list of libraries is cmake/third_party_packages.txt, which the build
# tool's metadata reads too.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/third_party_packages.txt third_party_lines REGEX "^[^#]")
foreach(line IN LISTS third_party_lines)
  string(REPLACE "|" ";" fields "${line}")
  list(GET fields 0 title)
  list(GET fields 2 kind)
  list(GET fields 3 where)
  if(kind STREQUAL "installed")
    korvex_installed_notice("${title}" ${where})
  else()
    korvex_third_party_source(source_dir ${where})
    korvex_source_notice("${title}" ${source_dir})
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/bin/THIRD-PARTY-NOTICES "${notices}")
