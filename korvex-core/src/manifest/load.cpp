#include "korvex/core/manifest/load.hpp"

#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <memory>

#include "korvex/base/system.hpp"
#include "korvex/base/utf8.hpp"

namespace korvex_core::manifest {
namespace {

constexpr std::string_view READ_ERROR = "{}: {}";
constexpr std::string_view CONTENT_ERROR = "{}:\n{}";
constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";
constexpr std::string_view TOO_BIG = "the file is bigger than {} MB";
// No router's manifest comes near this; a bigger file is refused unread.
constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{16} << 20;

korvex::Result<std::string, std::string> read_text(const std::filesystem::path& path) {
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Close> file(std::fopen(path.c_str(), "rb"));
  if (!file) return korvex::Err{korvex_base::system::errno_text(errno)};
  std::string text;
  char buffer[65536];
  while (true) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, got);
    if (text.size() > MAX_MANIFEST_BYTES) {
      return korvex::Err{fmt::format(fmt::runtime(TOO_BIG), MAX_MANIFEST_BYTES >> 20)};
    }
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return korvex::Err{korvex_base::system::errno_text(errno)};
  if (!korvex_base::utf8::is_valid(text)) return korvex::Err{std::string(NOT_UTF8)};
  return text;
}

}  // namespace

korvex::Result<RouterManifest, std::string> load_router_manifest(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return korvex::Err{fmt::format(fmt::runtime(READ_ERROR), path.string(), text.error())};
  auto manifest = parse_router_manifest(*text);
  if (!manifest) return korvex::Err{fmt::format(fmt::runtime(CONTENT_ERROR), path.string(), manifest.error())};
  return manifest;
}

}  // namespace korvex_core::manifest
