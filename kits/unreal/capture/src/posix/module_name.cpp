// The module of an address on Linux: dladdr.
#include <dlfcn.h>

#include <string>

#include "../module_name.hpp"

namespace korvex_unreal::present {

std::string module_file_name(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return "?";
  const std::string path = info.dli_fname;
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace korvex_unreal::present
