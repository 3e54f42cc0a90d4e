// The checks on command-line arguments shared by both systems: UTF-16 units
// without an unpaired surrogate, or bytes that are well-formed UTF-8, become
// text; anything else is refused with the argument's position.
#include "korvex/platform/processes/program.hpp"

#include "korvex/base/utf16.hpp"
#include "korvex/base/utf8.hpp"

namespace korvex_platform {

namespace {

bool valid_utf16(std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t unit = units[i];
    if (korvex_base::utf16::is_high_surrogate(unit)) {
      if (i + 1 >= units.size() || !korvex_base::utf16::is_low_surrogate(units[i + 1])) return false;
      ++i;
    } else if (korvex_base::utf16::is_low_surrogate(unit)) {
      return false;
    }
  }
  return true;
}

}  // namespace

korvex::Result<std::vector<std::string>, std::size_t> arguments_from_utf16(const std::vector<std::u16string>& units) {
  std::vector<std::string> args;
  args.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (!valid_utf16(units[i])) return korvex::Err<std::size_t>{i + 1};
    args.push_back(korvex_base::utf16::to_utf8(units[i]));
  }
  return args;
}

korvex::Result<std::vector<std::string>, std::size_t> arguments_from_bytes(const std::vector<std::string_view>& bytes) {
  std::vector<std::string> args;
  args.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!korvex_base::utf8::is_valid(bytes[i])) return korvex::Err<std::size_t>{i + 1};
    args.emplace_back(bytes[i]);
  }
  return args;
}

std::string bad_argument_text(std::size_t position) {
  return "argument " + std::to_string(position) + " isn't valid Unicode text";
}

}  // namespace korvex_platform
