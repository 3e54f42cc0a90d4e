// Linux: environment values as they are set, and paths as text.
#include "korvex/base/utf8.hpp"
#include "platform.hpp"

#include <cstdlib>

namespace korvex_platform::platform {

std::optional<std::string> environment_value(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!korvex_base::utf8::is_valid(text)) return std::nullopt;
  return text;
}

std::string path_text(const std::filesystem::path& path) { return korvex_base::utf8::lossy(path.native()); }

}  // namespace korvex_platform::platform
