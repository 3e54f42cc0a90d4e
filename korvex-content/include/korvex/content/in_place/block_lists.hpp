// The content lists of a block, read through the content-list cache. Each
// list's reading is kept as one JSON file under the cache folder and reused
// while the list's declaration, its expanded file text, its source's
// signature (modified second and size, or a folder's entry count) and its
// copied pictures are unchanged; otherwise the list is read in place again.
//
//   for (const BlockList& list : in_place::read_block_lists(in_place::cache_dir(), block, holders)) {
//     if (list.result) show(list.what, list.result->items);
//     else show(list.what, list.result.error());
//   }
//
// For the block id mygame.mobs, its second list is kept in
// {cache}/mygame/mobs-1.json with its pictures in {cache}/mygame/mobs-1/.
// Every failure of the cache itself is silent and only costs a new reading;
// without a cache folder every list is read in place, without pictures.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/in_place/cache_dir.hpp"
#include "korvex/content/in_place/read_list.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/core/setup/placeholders.hpp"
#include "korvex/result.hpp"

namespace korvex_content::in_place {

// One list of a block: its `what` and what reading it gave, or its sentence.
struct BlockList {
  std::string what;
  korvex::Result<Contents, std::string> result;
};

// The state of a list's source: "file {modified} {size}" for anything but a
// folder, "dir {modified} {entries}" for a folder (seconds since 1970, 0
// before it); none when the path can't be examined or the folder listed.
std::optional<std::string> source_signature(const std::filesystem::path& source);

// Where a list of a block is kept: its cache file and its icon folder, built
// from the block id's router part (before its first ".") and block name
// through the checked join; none when a part can't be a file name.
struct CachePlace {
  std::filesystem::path router_folder;
  std::filesystem::path file;
  std::filesystem::path icon_folder;
};
std::optional<CachePlace> cache_place(const std::filesystem::path& cache, std::string_view block_id, std::size_t index);

// One list through the cache: `file` is the list's file after expansion.
// The only sentence of its own is "{file} isn't on this PC", given when the
// source is gone even if its cache file is still there; the others are
// read_list's.
korvex::Result<Contents, std::string> read_content_list(const std::optional<std::filesystem::path>& cache,
                                                        std::string_view block_id, std::size_t index,
                                                        const ContentList& list, std::string_view file);

// One list of a block: its file expanded with the router's placeholders and
// the process environment (an expansion's sentence is the result, and
// nothing is read or written), then read through the cache.
BlockList read_list_for_block(const std::optional<std::filesystem::path>& cache,
                              const korvex_core::manifest::BlockManifest& block,
                              const korvex_core::setup::Placeholders& placeholders, const ContentList& list,
                              std::size_t index);

// Every content list of the block, in declaration order; a failing list never
// stops the others.
std::vector<BlockList> read_block_lists(const std::optional<std::filesystem::path>& cache,
                                        const korvex_core::manifest::BlockManifest& block,
                                        const korvex_core::setup::Placeholders& placeholders);

}  // namespace korvex_content::in_place
