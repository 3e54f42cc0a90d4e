// Content lists read in place: the things of a game (mobs, items, maps) that a
// block's [[block.content]] entry names, read straight from the game's own
// files on this PC. A list's source is a folder (its entry names), a text file
// (its lines, or the keys of a JSON object), or an archive (its member names,
// or the text of one member); every candidate that matches the list's `keys`
// pattern becomes an item, and with an `icon` pattern each item's PNG picture
// is copied into an icon folder the caller names.
//
//   auto contents = in_place::read_list(list, expanded_file, icon_folder);
//   if (!contents) show(contents.error());        // one sentence
//   for (const Item& item : contents->items) ...  // sorted by name, at most 5000
//
// Game files and downloaded routers are untrusted: every text is read under a
// limit before memory is spent, encrypted members are refused untried, and a
// picture path built from an id that leaves its base folder gets no picture.
// Nothing here changes a game's files; the only files written are the picture
// copies, and only once the source has been read and its items collected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/in_place/content_cache.hpp"
#include "korvex/records/json/value.hpp"
#include "korvex/result.hpp"

namespace korvex_content::in_place {

// The most bytes of a list's text (a file, or one member of an archive).
inline constexpr std::uint64_t MAX_LIST_BYTES = std::uint64_t{32} << 20;
// The most bytes of one picture.
inline constexpr std::uint64_t MAX_PICTURE_BYTES = std::uint64_t{1} << 20;
// The most items a list keeps; the others are counted in `cut`.
inline constexpr std::size_t MAX_ITEMS = 5000;

// "{} isn't on this PC": a list's file that is neither a folder nor a file.
std::string not_on_this_pc(std::string_view file);

// A list's source once read.
struct ListSource {
  enum class Shape : std::uint8_t {
    names,   // the entries of a folder or the members of an archive, sorted by bytes
    lines,   // the non-empty lines of a text, trimmed, in order
    object,  // the top-level object of a JSON text
  };
  Shape shape = Shape::names;
  std::vector<std::string> texts;      // names or lines
  korvex_records::json::Value object;  // the JSON object
};

// Reads the source that `file` (the list's expanded file text) and `inside`
// (a member of an archive) name. Errors are the sentences of a list.
korvex::Result<ListSource, std::string> read_source(std::string_view file, const std::optional<std::string>& inside);

// The sentence for an archive that can't be read: the encrypted sentence when
// the reader's text speaks of a password or encryption, else "{file}: {text}".
std::string archive_error(std::string_view file, std::string_view reader_error);

// A list's text: UTF-8 (bad sequences become U+FFFD) without its leading byte
// order marks; a JSON object when `name` ends in ".json" in any case, else its
// lines. `name` is what the messages name (the file or the member).
korvex::Result<ListSource, std::string> decode_source_text(std::string_view bytes, std::string_view name);

// The id a pattern with one `*` finds in a candidate: the part between the
// text before the first `*` and the text after it, never empty; none when the
// candidate doesn't match (or the pattern has no `*`).
std::optional<std::string_view> match_key(std::string_view pattern, std::string_view candidate);

// A display name made from an id: its last path part up to its first ".",
// split at "_", "-" and blanks, each piece with a capital first letter, joined
// with single blanks ("textures/mob/cave-spider.png" gives "Cave Spider").
std::string name_from_id(std::string_view id);

// The items of a source as the list's `keys` and `name` pick them, sorted and
// cut to MAX_ITEMS, without pictures.
Contents collect_items(const ListSource& source, const ContentList& list);

// The file name a picture of `id` is saved under: the id with every character
// but ASCII letters, digits, "-" and "_" made "_", then ".png".
std::string icon_file_name(std::string_view id);

// Keeps a picture that is a PNG (it starts with 89 50 4E 47) as the icon of
// `id` in `icon_folder`, replacing one of the same name; the saved file's
// path, or none when the bytes aren't a PNG or the write fails.
std::optional<std::filesystem::path> save_icon(const std::filesystem::path& icon_folder, std::string_view id,
                                               std::string_view bytes);

// The names of the first `count` entries that a list's source holds (the
// entries of a folder, the members of an archive, or the member named by
// `inside`, the keys of a JSON object or the lines of a text), in the order
// read_source gives them; none when the source can't be read. What a router
// author is shown when the list's `keys` matched nothing.
std::vector<std::string> first_entries(const ContentList& list, std::string_view file, std::size_t count);

// Reads one list from its source: `file` is the list's `file` after its
// placeholders were expanded. With an `icon` pattern, the items' pictures are
// copied into `icon_folder` (created when missing); an empty `icon_folder`
// copies none. A source in which nothing matches gives no items, not an error.
korvex::Result<Contents, std::string> read_list(const ContentList& list, std::string_view file,
                                                const std::filesystem::path& icon_folder);

}  // namespace korvex_content::in_place
