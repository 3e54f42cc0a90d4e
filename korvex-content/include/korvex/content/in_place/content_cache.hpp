// The content cache: one JSON document per content list, keeping what a
// reading of the game's files gave, so that the next request can skip them
// while they haven't changed. A document is the declared list, the path that
// was read, that path's state when it was read, and the items read.
//
//   auto cached = Cached::from_json(text);      // any failure: read the game's files again
//   std::string text = cached.to_json();        // fails only for an icon path that isn't Unicode
//
// The declared list (`ContentList`) is a record of the router manifest and
// lives with it in korvex-core; here it is also read from and written as JSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/in_place/content_list.hpp"
#include "korvex/records/json/writer.hpp"
#include "korvex/records/record/error.hpp"
#include "korvex/result.hpp"

namespace korvex_content::in_place {

using korvex_core::in_place::ContentList;

// One thing of a list.
struct Item {
  std::string id;  // unique within its list
  std::string name;
  std::optional<std::filesystem::path> icon;  // the picture copied into the cache
  bool operator==(const Item&) const = default;
};

// What one reading of a content list gave.
struct Contents {
  std::string what;         // the list's label
  std::vector<Item> items;  // sorted by name without regard to case, then id
  std::uint64_t cut = 0;    // items left off beyond the cap
  bool operator==(const Contents&) const = default;
};

// One cache document.
struct Cached {
  ContentList list;       // as the router declares it
  std::string source;     // the list's `file` with its placeholders expanded
  std::string signature;  // that path's state when it was read
  Contents read;
  bool operator==(const Cached&) const = default;

  // Reads one cache document: exactly one object, then only white space.
  // Unknown keys are skipped, except inside `list`, which refuses them.
  static korvex::Result<Cached, korvex_records::record::Error> from_json(std::string_view text);
  // The document as one compact JSON object: `list`, `source`, `signature`,
  // `read`. Fails with "path contains invalid UTF-8 characters" for an icon
  // path that isn't Unicode.
  korvex::Result<std::string, std::string> to_json() const;
};

// Append one record to a JSON text being written, as one compact object with
// every key in the record's order and null for an absent value. They fail only
// for an icon path that isn't Unicode, leaving the text unusable.
korvex::Result<void, std::string> content_list_to_json(korvex_records::json::Writer& out, const ContentList& list);
korvex::Result<void, std::string> contents_to_json(korvex_records::json::Writer& out, const Contents& contents);
korvex::Result<void, std::string> item_to_json(korvex_records::json::Writer& out, const Item& item);

// True when every item's picture, if it has one, is still a regular file; a
// path that can't be examined counts as gone.
bool all_list_files_exist(std::span<const Item> items);

}  // namespace korvex_content::in_place
