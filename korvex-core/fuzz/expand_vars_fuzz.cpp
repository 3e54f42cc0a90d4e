// `%NAME%` expansion and the recipe placeholders run on texts from router
// manifests of other people: any text and any variables must give a text or
// one of the error sentences, never a crash; so must judging where the
// expanded path lies, by either system's rules. A text that starts with two
// separators (a network or device path) is refused by every expansion, and
// one with a part Windows opens as a device by those of paths (with the
// checked join's sentence). The input is the text, a NUL, then "name=value"
// lines for the lookup. Checked: a text without "%" comes back
// as it is; otherwise the result equals the text with every variable written
// out, which a second scan over the pieces rebuilds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "korvex/core/setup/confine.hpp"
#include "korvex/core/setup/env_vars.hpp"
#include "korvex/core/setup/placeholders.hpp"
#include "korvex/platform/files/files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex_core::setup;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view text = input.substr(0, split);
  std::map<std::string, std::string, std::less<>> values;
  if (split != std::string_view::npos) {
    std::string_view rest = input.substr(split + 1);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      const std::size_t equals = line.find('=');
      if (equals != std::string_view::npos) values[std::string(line.substr(0, equals))] = line.substr(equals + 1);
      if (end == std::string_view::npos) break;
      rest = rest.substr(end + 1);
    }
  }
  const VarLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };

  auto expanded = expand_vars_with(text, lookup);
  if (text.find('%') == std::string_view::npos && (!expanded || *expanded != text)) std::abort();
  if (expanded) {
    // Rebuild the expected result piece by piece: text between pairs of signs
    // is kept, each pair's name is its value.
    std::string want;
    std::size_t at = 0;
    bool inside = false;
    std::size_t open = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') continue;
      if (!inside) {
        want += text.substr(at, i - at);
        open = i;
      } else {
        want += values.find(text.substr(open + 1, i - open - 1))->second;
        at = i + 1;
      }
      inside = !inside;
    }
    if (inside) std::abort();
    want += text.substr(at);
    if (want != *expanded) std::abort();
  }

  const Placeholders with_game{"G", "K", "T", "R", {}};
  const Placeholders without_game{"", "K", "T", "", {}};
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  const bool network = text.size() >= 2 && separator(text[0]) && separator(text[1]);
  const bool device = korvex_platform::files::device_part(text).has_value();
  auto argument = expand_argument(with_game, text, lookup);
  if (network ? argument.has_value() : expanded.has_value() != argument.has_value()) std::abort();
  auto full = expand_placeholders(with_game, text, lookup);
  if (network || device ? full.has_value() : expanded.has_value() != full.has_value()) std::abort();
  if (!network && device &&
      full.error() != korvex_platform::files::bad_name_text(*korvex_platform::files::device_part(text))) {
    std::abort();
  }
  if ((network || device) && expand_program_folders(ProgramFolders{"K", "T", {}}, text)) std::abort();
  auto no_game = expand_placeholders(without_game, text, lookup);
  if (no_game && text.find("{game}") != std::string_view::npos) std::abort();
  if (full) {
    for (PathRules rules : {PathRules::windows, PathRules::posix}) {
      (void)lies_inside(*full, "C:\\Games\\X", rules);
      (void)lies_inside("/games/x/a", *full, rules);
    }
  }
  return 0;
}
