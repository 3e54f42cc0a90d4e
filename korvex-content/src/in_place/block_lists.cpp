// The content-list cache: a list's source signature, where its cache file and
// icon folder lie, and the reading of a list that reuses its cache file while
// it is still valid. Cache files are written whole; the icon folder is only
// ever removed at the place the checked joins of the block id's parts give.
#include "korvex/content/in_place/block_lists.hpp"

#include <chrono>
#include <fmt/format.h>
#include <system_error>

#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/folder_listing.hpp"
#include "korvex/platform/files/regular_file.hpp"

namespace korvex_content::in_place {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

namespace {

// A cache file of ours never comes near this (5000 items); a bigger one is
// read again from its source rather than loaded, and so is anything but a
// plain file (a link, a device or a pipe in its place).
constexpr std::uint64_t MAX_CACHE_FILE_BYTES = std::uint64_t{256} << 20;

std::uint64_t seconds_since_1970(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(system).time_since_epoch().count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The cached reading when it still stands for the list as declared now.
std::optional<Contents> reusable(const fs::path& cache_file, const ContentList& list, std::string_view file,
                                 std::string_view signature) {
  auto text = files::read_regular_file(cache_file, MAX_CACHE_FILE_BYTES);
  if (!text) return std::nullopt;
  auto cached = Cached::from_json(*text);
  if (!cached) return std::nullopt;
  if (cached->signature != signature || cached->source != file || !(cached->list == list)) return std::nullopt;
  if (!all_list_files_exist(cached->read.items)) return std::nullopt;
  return std::move(cached->read);
}

void write_cache(const CachePlace& place, const ContentList& list, std::string_view file, std::string signature,
                 const Contents& read) {
  const Cached cached{.list = list, .source = std::string(file), .signature = std::move(signature), .read = read};
  auto text = cached.to_json();
  if (!text) return;  // a picture path that isn't Unicode: an old file stays as it was
  std::error_code error;
  fs::create_directories(place.router_folder, error);
  if (error) return;
  (void)files::write_whole(place.file, *text);  // a failed write only costs a new reading
}

}  // namespace

std::optional<std::string> source_signature(const fs::path& source) {
  std::error_code error;
  const fs::file_status status = fs::status(source, error);
  if (error || !fs::exists(status)) return std::nullopt;
  const fs::file_time_type modified = fs::last_write_time(source, error);
  if (error) return std::nullopt;
  if (fs::is_directory(status)) {
    std::uint64_t entries = 0;
    auto listed = files::list_folder(source, [&](const files::FolderEntry&) { ++entries; });
    if (!listed) return std::nullopt;
    return fmt::format("dir {} {}", seconds_since_1970(modified), entries);
  }
  // Not a folder: a file of any kind; what has no size counts 0.
  const std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(source, error) : 0;
  return fmt::format("file {} {}", seconds_since_1970(modified), error ? 0 : size);
}

std::optional<CachePlace> cache_place(const fs::path& cache, std::string_view block_id, std::size_t index) {
  const std::size_t dot = block_id.find('.');
  const std::string_view router = dot == std::string_view::npos ? std::string_view() : block_id.substr(0, dot);
  const std::string_view block = dot == std::string_view::npos ? block_id : block_id.substr(dot + 1);
  CachePlace place;
  if (router.empty()) {
    place.router_folder = cache;
  } else {
    auto folder = files::join_name(cache, router);
    if (!folder) return std::nullopt;
    place.router_folder = std::move(*folder);
  }
  const std::string stem = fmt::format("{}-{}", block, index);
  auto file = files::join_name(place.router_folder, stem + ".json");
  auto icons = files::join_name(place.router_folder, stem);
  if (!file || !icons) return std::nullopt;
  place.file = std::move(*file);
  place.icon_folder = std::move(*icons);
  return place;
}

korvex::Result<Contents, std::string> read_content_list(const std::optional<fs::path>& cache, std::string_view block_id,
                                                        std::size_t index, const ContentList& list,
                                                        std::string_view file) {
  const std::optional<CachePlace> place = cache ? cache_place(*cache, block_id, index) : std::nullopt;
  // The source comes first: a cache file never stands in for a source that is gone.
  std::optional<std::string> signature = source_signature(files::path_from_utf8(file));
  if (!signature) return korvex::Err{not_on_this_pc(file)};
  if (!place) return read_list(list, file, fs::path());
  if (auto kept = reusable(place->file, list, file, *signature)) return std::move(*kept);
  std::error_code error;
  fs::remove_all(place->icon_folder, error);  // a missing folder is no failure
  auto read = read_list(list, file, place->icon_folder);
  if (!read) return read;  // an old cache file stays in place
  write_cache(*place, list, file, std::move(*signature), *read);
  return read;
}

BlockList read_list_for_block(const std::optional<fs::path>& cache, const korvex_core::manifest::BlockManifest& block,
                              const korvex_core::setup::Placeholders& placeholders, const ContentList& list,
                              std::size_t index) {
  auto file = korvex_core::setup::expand_placeholders(placeholders, list.file, korvex_core::setup::process_variable);
  if (!file) return {list.what, korvex::Err{std::move(file).error()}};
  return {list.what, read_content_list(cache, block.id, index, list, *file)};
}

std::vector<BlockList> read_block_lists(const std::optional<fs::path>& cache,
                                        const korvex_core::manifest::BlockManifest& block,
                                        const korvex_core::setup::Placeholders& placeholders) {
  std::vector<BlockList> lists;
  lists.reserve(block.content.size());
  for (std::size_t index = 0; index < block.content.size(); ++index) {
    lists.push_back(read_list_for_block(cache, block, placeholders, block.content[index], index));
  }
  return lists;
}

}  // namespace korvex_content::in_place
