// The name rule: each fault looked for in a fixed order, the device names as
// Windows knows them, and the clause that says why for each fault.
#include "korvex/base/file_names.hpp"

#include "korvex/base/text.hpp"
#include "korvex/base/utf8.hpp"

namespace korvex_base::file_names {

namespace {

constexpr std::string_view RESERVED_CHARACTERS = "<>:\"|?*";

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

NameFault name_fault(std::string_view name) {
  if (name.empty()) return NameFault::empty;
  if (!utf8::is_valid(name)) return NameFault::not_utf8;
  NameFault found = NameFault::none;
  for (const char c : name) {
    if (is_control(c)) return NameFault::control;
    if (c == '/' || c == '\\') {
      found = NameFault::separator;
    } else if (found == NameFault::none && RESERVED_CHARACTERS.find(c) != std::string_view::npos) {
      found = NameFault::reserved;
    }
  }
  if (found != NameFault::none) return found;
  if (name.ends_with('.') || name.ends_with(' ')) return NameFault::trailing;
  if (is_device_name(name)) return NameFault::device;
  return NameFault::none;
}

std::string_view name_fault_reason(NameFault fault) {
  switch (fault) {
    case NameFault::none: return {};
    case NameFault::empty: return "a name can't be empty";
    case NameFault::not_utf8: return "it isn't UTF-8 text";
    case NameFault::control: return "a name holds no control characters";
    case NameFault::separator: return "a name holds no / or \\";
    case NameFault::reserved: return "Windows allows none of < > : \" | ? * in a name";
    case NameFault::trailing: return "Windows drops a dot or a blank at the end of a name";
    case NameFault::device: return "Windows opens it as a device";
  }
  return {};
}

// Windows opens these names as devices in every folder, also with an extension
// ("nul.txt") or a colon after them ("con:"), blanks before either ignored,
// letters in any case.
bool is_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find_first_of(".:"));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (text::ascii_iequal(stem, device)) return true;
  }
  if (stem.size() < 4 ||
      !(text::ascii_iequal(stem.substr(0, 3), "COM") || text::ascii_iequal(stem.substr(0, 3), "LPT"))) {
    return false;
  }
  const std::string_view number = stem.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" || number == "\xC2\xB2" ||
         number == "\xC2\xB3";  // a digit, or superscript one, two or three
}

std::optional<std::string_view> device_part(std::string_view path) {
  while (true) {
    const std::size_t end = path.find_first_of("/\\");
    const std::string_view part = path.substr(0, end);
    if (is_device_name(part)) return part;
    if (end == std::string_view::npos) return std::nullopt;
    path.remove_prefix(end + 1);
  }
}

}  // namespace korvex_base::file_names
