// Reading the model's own text files: whole, capped in size, UTF-8, and the
// forms their errors take ("path: error", the content's problems under the path).
#include "korvex/core/files/text_file.hpp"

#include "korvex/base/utf8.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_core::files {
namespace {

using korvex_records::format;

constexpr std::string_view PATH_ERROR = "{}: {}";
constexpr std::string_view CONTENT_ERROR = "{}:\n{}";
constexpr std::string_view BIGGER_THAN = "{} is bigger than {} MB";
// What the model's own files are called in their size message.
constexpr std::string_view THE_FILE = "the file";

}  // namespace

std::string bigger_than_text(std::string_view name, std::uint64_t limit) {
  // The shift divides by 1048576 and rounds down: 8388608 shows as 8 MB, and a limit below 1048576
  // would show as 0.
  return format(BIGGER_THAN, name, limit >> 20);
}

korvex::Result<std::string, std::string> read_file_capped(const std::filesystem::path& path, std::uint64_t limit,
                                                          std::string_view name) {
  auto bytes = korvex_platform::files::read_at_most(path, limit);
  if (!bytes) return korvex::Err{named_error(name, bytes.error())};
  // The read has two layers: a failed outer result is a read error, while an empty inner value
  // means the file went over the limit.
  if (!*bytes) return korvex::Err{bigger_than_text(name, limit)};
  return std::move(**bytes);
}

// Errors come back without the path, for callers that add their own wording; read_text_file puts
// the path in front.
korvex::Result<std::string, std::string> read_text_file_bare(const std::filesystem::path& path) {
  auto bytes = korvex_platform::files::read_at_most(path, MAX_TEXT_FILE_BYTES);
  if (!bytes) return korvex::Err{std::move(bytes).error()};
  if (!*bytes) return korvex::Err{bigger_than_text(THE_FILE, MAX_TEXT_FILE_BYTES)};
  // Checked once the whole file is in memory, so a character can't appear broken at the edge of a
  // partial read.
  if (!korvex_base::utf8::is_valid(**bytes)) return korvex::Err{std::string(NOT_UTF8)};
  return std::move(**bytes);
}

korvex::Result<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  auto text = read_text_file_bare(path);
  if (!text) return korvex::Err{path_error(path, text.error())};
  return text;
}

std::string display_path(const std::filesystem::path& path) { return korvex_platform::files::path_text(path); }

std::string path_error(const std::filesystem::path& path, std::string_view error) {
  return named_error(display_path(path), error);
}

std::string named_error(std::string_view name, std::string_view error) { return format(PATH_ERROR, name, error); }

// Puts the error on its own line below the path, which suits text that lists several problems,
// where path_error keeps both on one line.
std::string content_error(const std::filesystem::path& path, std::string_view error) {
  return format(CONTENT_ERROR, display_path(path), error);
}

}  // namespace korvex_core::files
