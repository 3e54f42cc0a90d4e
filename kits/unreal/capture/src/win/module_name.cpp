// The module of an address on Windows: GetModuleHandleExW (from an address,
// reference count unchanged) and GetModuleFileNameW.
#include <windows.h>

#include <string>

#include "../module_name.hpp"
#include "korvex/base/utf16.hpp"

namespace korvex_unreal::present {

std::string module_file_name(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return "?";
  }
  wchar_t buffer[512];
  const DWORD length = GetModuleFileNameW(module, buffer, 512);
  if (length == 0) return "?";
  const std::string path =
      korvex_base::utf16::to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace korvex_unreal::present
