// Steam's libraryfolders.vdf and app manifests are files anything can write:
// reading any text as KeyValues, and as an app manifest, must end in entries
// or one sentence, never a crash, a hang or a full stack. Checked: groups nest
// at most MAX_KEY_VALUES_DEPTH deep, and the entries written back out in
// quoted form read back as the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "korvex/core/games/key_values.hpp"
#include "korvex/core/games/steam.hpp"

namespace {

using korvex_core::games::KeyValueGroup;

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The entries in quoted form; false when they nest too deep.
bool write(const KeyValueGroup& group, std::size_t depth, std::string& out) {
  if (depth > korvex_core::games::MAX_KEY_VALUES_DEPTH) return false;
  for (const auto& entry : group) {
    out += quoted_text(entry.key);
    if (const std::string* text = entry.value.text()) {
      out += ' ' + quoted_text(*text) + '\n';
      continue;
    }
    out += " {\n";
    if (!write(*entry.value.group(), depth + 1, out)) return false;
    out += "}\n";
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto root = korvex_core::games::parse_key_values(text);
  (void)korvex_core::games::read_app_manifest(text, "L:/library");
  if (!root) return 0;
  std::string written;
  if (!write(*root, 0, written)) std::abort();
  auto again = korvex_core::games::parse_key_values(written);
  if (!again || *again != *root) std::abort();
  return 0;
}
