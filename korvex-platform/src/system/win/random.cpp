// Windows: random bytes from ProcessPrng, the system's own generator in
// bcryptprimitives.dll. Systems whose bcryptprimitives.dll doesn't export it
// (older ones, and wine) answer through BCryptGenRandom's system-preferred
// generator in bcrypt.dll. Both libraries are looked for in the system folder
// alone.
#include <algorithm>

#include "korvex/platform/system/random.hpp"
#include "korvex/platform/system/system_library.hpp"
#include "system/win/windows.hpp"

namespace korvex_platform {

namespace {

using ProcessPrngFunction = BOOL WINAPI(PBYTE data, SIZE_T size);
using GenRandomFunction = LONG WINAPI(void* algorithm, PUCHAR data, ULONG size, ULONG flags);
constexpr ULONG USE_SYSTEM_PREFERRED_RNG = 0x00000002;

korvex::Result<void, WindowsError> from_bcrypt(std::span<std::uint8_t> into) {
  static const auto generate = system_function<GenRandomFunction>(L"bcrypt.dll", "BCryptGenRandom");
  if (!generate) return korvex::Err{generate.error()};
  while (!into.empty()) {
    const ULONG size = static_cast<ULONG>(std::min<std::size_t>(into.size(), 1u << 30));
    const LONG status = (*generate)(nullptr, into.data(), size, USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return korvex::Err{WindowsError{hresult_from_nt(static_cast<std::uint32_t>(status)), std::nullopt}};
    into = into.subspan(size);
  }
  return korvex::ok();
}

}  // namespace

korvex::Result<void, WindowsError> random_bytes(std::span<std::uint8_t> into) {
  static const auto prng = system_function<ProcessPrngFunction>(L"bcryptprimitives.dll", "ProcessPrng");
  if (!prng) return from_bcrypt(into);
  // ProcessPrng is documented never to fail; its result is still honoured.
  if (!(*prng)(reinterpret_cast<PBYTE>(into.data()), into.size())) return korvex::Err{last_error()};
  return korvex::ok();
}

}  // namespace korvex_platform
