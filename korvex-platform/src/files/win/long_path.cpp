// Windows: a path made full as the system makes it, then put behind "\\?\".
#include "files/win/long_path.hpp"

#include "system/win/windows.hpp"

namespace korvex_platform::platform {

namespace {

constexpr std::wstring_view LONG_PREFIX = L"\\\\?\\";
constexpr std::wstring_view LONG_SHARE_PREFIX = L"\\\\?\\UNC\\";

// The full path `full` (as GetFullPathNameW gives it) behind "\\?\".
std::wstring extended(std::wstring full) {
  // "\\.\" and "\\?\" name the same namespace; the first is normalized, the
  // second isn't, and the path is normalized already.
  if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) return full.replace(2, 1, L"?");
  if (full.starts_with(L"\\\\")) return std::wstring(LONG_SHARE_PREFIX) + full.substr(2);  // a share
  return std::wstring(LONG_PREFIX) + full;                                                 // a drive
}

}  // namespace

std::wstring long_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.starts_with(LONG_PREFIX) || text.starts_with(L"\\??\\")) return text;
  // The working folder may change between the call that sizes and the call
  // that fills: asked again until it fits.
  DWORD size = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  for (int attempt = 0; attempt < 4 && size != 0; ++attempt) {
    std::wstring full(size, L'\0');
    const DWORD n = ::GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
    if (n == 0) break;
    if (n < size) {
      full.resize(n);
      return extended(std::move(full));
    }
    size = n;
  }
  return text;
}

std::wstring long_path_below(const std::wstring& folder, const std::filesystem::path& name) {
  std::wstring below = folder;
  if (!below.ends_with(L'\\')) below += L'\\';
  return below + name.native();
}

}  // namespace korvex_platform::platform
