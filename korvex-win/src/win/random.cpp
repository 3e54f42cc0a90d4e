// Windows: random bytes from ProcessPrng, the system's own generator in
// bcryptprimitives.dll, which is looked for in the system folder alone.
#include "korvex/win/random.hpp"
#include "korvex/win/system_library.hpp"
#include "win/windows.hpp"

namespace korvex_win {

namespace {
using ProcessPrngFunction = BOOL WINAPI(PBYTE data, SIZE_T size);
}  // namespace

korvex::Result<void, WindowsError> random_bytes(std::span<std::uint8_t> into) {
  static const auto prng = system_function<ProcessPrngFunction>(L"bcryptprimitives.dll", "ProcessPrng");
  if (!prng) return korvex::Err{prng.error()};
  // ProcessPrng is documented never to fail; its result is still honoured.
  if (!(*prng)(reinterpret_cast<PBYTE>(into.data()), into.size())) return korvex::Err{last_error()};
  return korvex::ok();
}

}  // namespace korvex_win
