// Linux: the program's arguments are argv's bytes, which must be UTF-8;
// its file is /proc/self/exe.
#include "korvex/platform/processes/program.hpp"

#include <system_error>

namespace korvex_platform {

korvex::Result<std::vector<std::string>, std::size_t> program_arguments(int argc, char** argv) {
  std::vector<std::string_view> bytes;
  for (int i = 1; i < argc; ++i) bytes.emplace_back(argv[i]);
  return arguments_from_bytes(bytes);
}

void binary_standard_streams() {}

std::optional<std::filesystem::path> program_file() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

}  // namespace korvex_platform
