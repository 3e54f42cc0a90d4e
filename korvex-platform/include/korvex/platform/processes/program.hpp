// The running program: its command-line arguments as UTF-8 text, and its own
// file. The arguments: Windows reads them as
// the system keeps them, in UTF-16 (GetCommandLineW, CommandLineToArgvW), so a
// path outside the ANSI code page arrives whole; Linux takes argv's bytes. An
// argument that isn't valid text (an unpaired surrogate, bytes that aren't
// UTF-8) is refused with its position rather than changed.
//
//   auto args = korvex_platform::program_arguments(argc, argv);
//   if (!args) print(korvex_platform::bad_argument_text(args.error()));
#pragma once

#include "korvex/result.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_platform {

// The arguments after the program's own name, in order; the error is the
// position (1 for the first argument after the name) of the first argument
// that isn't valid text.
korvex::Result<std::vector<std::string>, std::size_t> program_arguments(int argc, char** argv);

// The same over arguments already in UTF-16 units (what Windows hands over).
korvex::Result<std::vector<std::string>, std::size_t> arguments_from_utf16(const std::vector<std::u16string>& units);

// The same over argument bytes (what Linux hands over).
korvex::Result<std::vector<std::string>, std::size_t> arguments_from_bytes(const std::vector<std::string_view>& bytes);

// "argument {} isn't valid Unicode text" with the position.
std::string bad_argument_text(std::size_t position);

// Makes standard output and standard error write their bytes as given
// (Windows' C runtime would otherwise turn every line feed into CR LF).
void binary_standard_streams();

// The running program's executable file; none when the system can't say.
std::optional<std::filesystem::path> program_file();

}  // namespace korvex_platform
