// The library that holds a piece of code: its file, and keeping it loaded.
// A plug-in uses these to find files beside itself and to stay mapped while a
// thread of its own still runs, whatever its host does with the library.
// Also the file name this system gives a shared library of ours.
//
//   auto file = korvex_platform::module::file_of(reinterpret_cast<const void*>(&some_function));
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvex_platform::module {

// The file of the library (or program) whose code holds `address`; none when
// the system can't tell. On Windows the name is read into 1024 UTF-16 units
// (a longer path arrives cut), unpaired surrogates replaced by U+FFFD.
std::optional<std::filesystem::path> file_of(const void* address);

// Keeps the library that holds `address` loaded until the process ends, so
// that unloading it later leaves its code mapped; false when that fails.
bool pin(const void* address);

// The file name of the shared library built as `name`: "korvex_guest_c.dll"
// on Windows, "libkorvex_guest_c.so" on Linux.
std::string library_file_name(std::string_view name);

}  // namespace korvex_platform::module
