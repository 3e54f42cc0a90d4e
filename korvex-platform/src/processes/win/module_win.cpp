// The library that holds an address, on Windows: GetModuleHandleExW from the
// address (its count unchanged, or pinned), and GetModuleFileNameW. Shared
// libraries are named <name>.dll.
#include <windows.h>

#include "korvex/base/utf16.hpp"
#include "korvex/platform/processes/module.hpp"

namespace korvex_platform::module {

std::optional<std::filesystem::path> file_of(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
    return std::nullopt;
  wchar_t name[1024];
  const DWORD length = ::GetModuleFileNameW(module, name, 1024);
  if (length == 0) return std::nullopt;
  const std::u16string_view units(reinterpret_cast<const char16_t*>(name), length);
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(korvex_base::utf16::to_utf8(units).c_str())));
}

bool pin(const void* address) {
  HMODULE module = nullptr;
  return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              static_cast<LPCWSTR>(address), &module) != 0;
}

std::string library_file_name(std::string_view name) { return std::string(name) + ".dll"; }

}  // namespace korvex_platform::module
