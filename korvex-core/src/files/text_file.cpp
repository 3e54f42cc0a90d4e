#include "korvex/core/files/text_file.hpp"

#include <fmt/format.h>

#include "korvex/base/utf8.hpp"
#include "korvex/win/files.hpp"

namespace korvex_core::files {
namespace {

constexpr std::string_view PATH_ERROR = "{}: {}";
constexpr std::string_view CONTENT_ERROR = "{}:\n{}";
constexpr std::string_view TOO_BIG = "the file is bigger than {} MB";

}  // namespace

korvex::Result<std::string, std::string> read_text_file_bare(const std::filesystem::path& path) {
  auto bytes = korvex_win::files::read_at_most(path, MAX_TEXT_FILE_BYTES);
  if (!bytes) return korvex::Err{std::move(bytes).error()};
  if (!*bytes) return korvex::Err{fmt::format(fmt::runtime(TOO_BIG), MAX_TEXT_FILE_BYTES >> 20)};
  if (!korvex_base::utf8::is_valid(**bytes)) return korvex::Err{std::string(NOT_UTF8)};
  return std::move(**bytes);
}

korvex::Result<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  auto text = read_text_file_bare(path);
  if (!text) return korvex::Err{path_error(path, text.error())};
  return text;
}

std::string display_path(const std::filesystem::path& path) { return korvex_win::files::path_text(path); }

std::string path_error(const std::filesystem::path& path, std::string_view error) {
  return fmt::format(fmt::runtime(PATH_ERROR), display_path(path), error);
}

std::string content_error(const std::filesystem::path& path, std::string_view error) {
  return fmt::format(fmt::runtime(CONTENT_ERROR), display_path(path), error);
}

}  // namespace korvex_core::files
