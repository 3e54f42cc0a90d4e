// Windows: the final path of an opened handle, asked of the system, and of
// wine where it gives a long one only as the object's name.
#include "files/win/final_path.hpp"

#include <cstdint>
#include <vector>

#include <winternl.h>

namespace korvex_platform::platform {

namespace {

// The name the system gives the object `handle` opened, asked with room for
// the longest: "\??\C:\..." under wine ("\Device\HarddiskVolume1\..." on
// Windows). Empty when it gives none.
std::wstring object_name(HANDLE handle) {
  using Query = LONG(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  static const Query query = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr
               ? nullptr
               : reinterpret_cast<Query>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryObject")));
  }();
  if (query == nullptr) return {};
  // A name's length in bytes fits in 16 bits.
  std::vector<std::uint64_t> buffer((sizeof(UNICODE_STRING) + 65536) / sizeof(std::uint64_t) + 1);
  const auto size = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
  ULONG got = 0;
  constexpr int NAME_CLASS = 1;  // ObjectNameInformation
  if (query(handle, static_cast<OBJECT_INFORMATION_CLASS>(NAME_CLASS), buffer.data(), size, &got) < 0) return {};
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  if (name->Buffer == nullptr) return {};
  return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}

}  // namespace

std::wstring final_path(HANDLE handle) {
  std::wstring buffer(512, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      // Wine makes the final path from the object's name in a buffer of 260
      // characters, and says there is more of it past that (where Windows
      // would give the length it needs): the name, asked with room enough,
      // is a drive's path then ("\??\C:\..."), which is the final path.
      if (::GetLastError() != ERROR_MORE_DATA) return {};
      const std::wstring name = object_name(handle);
      if (!name.starts_with(L"\\??\\")) return {};
      return L"\\\\?\\" + name.substr(4);
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n + 1);
  }
  return {};
}

std::wstring usual_form(const std::wstring& final) {
  if (final.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + final.substr(8);
  if (final.starts_with(L"\\\\?\\") && final.size() >= 6 && final[5] == L':') return final.substr(4);
  return final;
}

}  // namespace korvex_platform::platform
