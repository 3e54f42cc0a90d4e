// The library that holds an address, on Linux: dladdr names it; dlopen with
// RTLD_NODELETE on the already loaded file keeps it mapped. Shared libraries
// are named lib<name>.so.
#include <dlfcn.h>

#include "korvex/platform/processes/module.hpp"

namespace korvex_platform::module {

std::optional<std::filesystem::path> file_of(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return std::nullopt;
  std::error_code error;
  auto path = std::filesystem::absolute(info.dli_fname, error);
  if (error) return std::nullopt;
  return path;
}

bool pin(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || !info.dli_fname) return false;
  return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

std::string library_file_name(std::string_view name) { return "lib" + std::string(name) + ".so"; }

}  // namespace korvex_platform::module
