// Reading the program's own text files: whole, capped in size, UTF-8, the
// records kept for the player as plain files only, and the forms their errors
// take ("path: error", the content's problems under the path).
#include "korvex/platform/files/text_file.hpp"

#include "korvex/base/utf8.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_platform::files {
namespace {

// "{name}: {error}", "{path}:\n{error}" and "{name} is bigger than {MB} MB".
constexpr std::string_view PATH_SEPARATOR = ": ";
constexpr std::string_view CONTENT_SEPARATOR = ":\n";
constexpr std::string_view BIGGER_THAN = " is bigger than ";
constexpr std::string_view MEGABYTES = " MB";

// Reserves the exact total before appending, so the text is built in one allocation. The views are
// only read during the call, which lets callers pass temporaries such as the result of
// std::to_string.
std::string joined(std::string_view first, std::string_view separator, std::string_view second) {
  std::string text;
  text.reserve(first.size() + separator.size() + second.size());
  text.append(first).append(separator).append(second);
  return text;
}
// What the program's own files are called in their size message.
constexpr std::string_view THE_FILE = "the file";

}  // namespace

// The shift divides by 1048576 and drops the remainder: a limit of 8388608 reads as "8 MB", while
// 1572864 would read as "1 MB".
std::string bigger_than_text(std::string_view name, std::uint64_t limit) {
  return joined(name, BIGGER_THAN, std::to_string(limit >> 20)).append(MEGABYTES);
}

korvex::Result<std::string, std::string> read_file_capped(const std::filesystem::path& path, std::uint64_t limit,
                                                          std::string_view name) {
  // Two layers come back: an outer error means the read failed, an empty optional inside means the
  // content went over the limit. Both must be checked before the double dereference below.
  auto bytes = korvex_platform::files::read_at_most(path, limit);
  if (!bytes) return korvex::Err{named_error(name, bytes.error())};
  if (!*bytes) return korvex::Err{bigger_than_text(name, limit)};
  return std::move(**bytes);
}

// Errors come back without the path, for callers that name the file themselves; read_text_file
// puts it in front.
korvex::Result<std::string, std::string> read_text_file_bare(const std::filesystem::path& path) {
  auto bytes = korvex_platform::files::read_at_most(path, MAX_TEXT_FILE_BYTES);
  if (!bytes) return korvex::Err{std::move(bytes).error()};
  if (!*bytes) return korvex::Err{bigger_than_text(THE_FILE, MAX_TEXT_FILE_BYTES)};
  if (!korvex_base::utf8::is_valid(**bytes)) return korvex::Err{std::string(NOT_UTF8)};
  return std::move(**bytes);
}

korvex::Result<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  auto text = read_text_file_bare(path);
  if (!text) return korvex::Err{path_error(path, text.error())};
  return text;
}

// `most` must be the limit the read was given, since the failure doesn't carry it. Only `failed`
// comes with a text of its own; the other refusals leave it empty and get their words here.
std::string regular_file_failure_text(const RegularFileFailure& failure, std::uint64_t most) {
  switch (failure.refusal) {
    case Refusal::link: return std::string(LINK_NOT_FOLLOWED);
    case Refusal::not_plain: return std::string(NOT_PLAIN_FILE);
    case Refusal::too_big: return bigger_than_text(THE_FILE, most);
    case Refusal::failed: break;
  }
  return failure.text;
}

// Unlike read_text_file_bare, this refuses a link at the file's own name, though links in the
// folders leading to it are followed. Content over the limit already arrives as a `too_big`
// refusal, so one dereference reaches the bytes.
korvex::Result<std::string, std::string> read_kept_text_bare(const std::filesystem::path& path, std::uint64_t most) {
  auto bytes = read_regular_file(path, most);
  if (!bytes) return korvex::Err{regular_file_failure_text(bytes.error(), most)};
  if (!korvex_base::utf8::is_valid(*bytes)) return korvex::Err{std::string(NOT_UTF8)};
  return std::move(*bytes);
}

korvex::Result<std::string, std::string> read_kept_text(const std::filesystem::path& path, std::uint64_t most) {
  auto text = read_kept_text_bare(path, most);
  if (!text) return korvex::Err{path_error(path, text.error())};
  return text;
}

std::string display_path(const std::filesystem::path& path) { return korvex_platform::files::path_text(path); }

std::string path_error(const std::filesystem::path& path, std::string_view error) {
  return named_error(display_path(path), error);
}

std::string named_error(std::string_view name, std::string_view error) { return joined(name, PATH_SEPARATOR, error); }

// The error starts on a line of its own, so a text of several lines stays aligned under the path.
std::string content_error(const std::filesystem::path& path, std::string_view error) {
  return joined(display_path(path), CONTENT_SEPARATOR, error);
}

}  // namespace korvex_platform::files
