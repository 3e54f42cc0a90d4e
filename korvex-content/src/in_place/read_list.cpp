// Reading one content list in place: the source (a folder's entry names, an
// archive's member names, or a text file's or member's lines or JSON object),
// the items its candidates give, and the pictures copied for them. Every
// sentence of a list is here; the limits hold before anything is read whole.
#include "korvex/content/in_place/read_list.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <unordered_map>
#include <numeric>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "korvex/base/utf8.hpp"
#include "korvex/content/archive/members.hpp"
#include "korvex/content/archive/zip.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/folder_listing.hpp"

namespace korvex_content::in_place {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace json = korvex_records::json;
namespace text = korvex_records::text;
namespace utf8 = korvex_base::utf8;

namespace {

constexpr std::string_view FOLDER_WITH_INSIDE = "{} is a folder; `inside` only works with a zip or jar";
constexpr std::string_view ONLY_READS = "{}: Korvex only reads {} files for content lists";
constexpr std::string_view NOT_AN_ARCHIVE = "{} isn't a zip or jar; remove `inside`";
constexpr std::string_view NOT_ON_THIS_PC = "{} isn't on this PC";
constexpr std::string_view NO_ENTRY = "{} has no entry `{}`";
// The literal is split after the section sign because a hex escape takes every hex digit that
// follows: joined, `\xA7` would swallow the "11".
constexpr std::string_view ENCRYPTED =
    "{} is encrypted: Korvex never unlocks game files (VISION.md \xC2\xA7"
    "11); use the running game for this data";
constexpr std::string_view NOT_JSON = "{}: not JSON ({})";
constexpr std::string_view NOT_AN_OBJECT = "{}: the JSON's top level isn't an object";

// Lower case and without the dot, as `extension_of` gives them.
constexpr std::string_view TEXT_EXTENSIONS[] = {"json", "txt", "lst", "csv"};
// These decide in `read_source` that a file is opened as an archive, and through `is_archive` that
// its pictures are looked for among its members.
constexpr std::string_view ARCHIVE_EXTENSIONS[] = {"zip", "jar", "pk3", "pak"};
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view PNG_MAGIC = "\x89PNG";

// The pattern is checked against the argument types at compile time, so it has to be a constant
// such as those above.
template <class... Args>
std::string format(fmt::format_string<const Args&...> pattern, const Args&... args) {
  return fmt::format(pattern, args...);
}

bool is_one_of(std::string_view extension, std::span<const std::string_view> known) {
  return std::find(known.begin(), known.end(), extension) != known.end();
}

// The extension of a path's file name in lower case: what follows its last
// ".", empty for a name without one or whose only "." starts it.
std::string extension_of(const fs::path& path) {
  const std::string name = files::path_text(path.filename());
  const std::size_t dot = name.rfind('.');
  // "pack.tar.ZIP" gives "zip", while ".json" and "readme" give an empty extension, which matches
  // neither group.
  if (dot == std::string::npos || dot == 0) return {};
  return text::to_lower(std::string_view(name).substr(dot + 1));
}

bool is_archive(const fs::path& path) { return is_one_of(extension_of(path), ARCHIVE_EXTENSIONS); }

// Gives "json, txt, lst, csv, zip, jar, pk3, pak" for the `ONLY_READS` sentence, built from the
// two arrays so that the sentence follows them when they change.
std::string extensions_text() {
  std::string joined;
  auto add = [&](std::span<const std::string_view> group) {
    for (std::string_view extension : group) {
      if (!joined.empty()) joined += ", ";
      joined += extension;
    }
  };
  add(TEXT_EXTENSIONS);
  add(ARCHIVE_EXTENSIONS);
  return joined;
}

// What the path names, links followed.
enum class Kind : std::uint8_t { folder, file, nothing };
Kind kind_of(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // A path that can't be looked up counts as nothing there, so `read_source` answers with the same
  // sentence as for a missing file.
  if (error) return Kind::nothing;
  if (fs::is_directory(status)) return Kind::folder;
  // A pipe or device would never end or never answer: only regular files are read.
  if (fs::is_regular_file(status)) return Kind::file;
  return Kind::nothing;
}

// Names are compared exactly, letter case included, and the first of several equal names is taken.
// The pointer refers to an entry of `zip`, so it must not outlive the reader.
const archive::ZipEntry* find_member(const archive::ZipReader& zip, std::string_view name) {
  for (const archive::ZipEntry& entry : zip.entries()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

korvex::Result<ListSource, std::string> read_folder(const fs::path& path, std::string_view file) {
  ListSource source;
  auto listed = files::list_folder(
      path, [&](const files::FolderEntry& entry) { source.texts.push_back(files::path_text(entry.name)); });
  if (!listed) return korvex::Err{korvex_platform::files::named_error(file, listed.error())};
  // Sorted by bytes, so `first_entries` gives the same names whatever order the listing came in.
  std::stable_sort(source.texts.begin(), source.texts.end());
  return source;
}

// Without `inside` the member names are the candidates; with it, that one member is read as a text
// source. Problems with opening name the archive by `file`.
korvex::Result<ListSource, std::string> read_archive(const fs::path& path, std::string_view file,
                                                     const std::optional<std::string>& inside) {
  auto opened = archive::FileSource::open(path);
  if (!opened) return korvex::Err{korvex_platform::files::named_error(file, opened.error())};
  auto zip = archive::ZipReader::open(*opened);
  if (!zip) return korvex::Err{archive_error(file, zip.error())};
  if (!inside) {
    ListSource source;
    source.texts = archive::collect_archive_member_names(*zip);
    std::stable_sort(source.texts.begin(), source.texts.end());
    return source;
  }
  const archive::ZipEntry* entry = find_member(*zip, *inside);
  if (!entry) return korvex::Err{format(NO_ENTRY, file, *inside)};
  // Tested before any of the member's bytes are read, so an encrypted member gets its own sentence
  // instead of a reader error.
  if (entry->is_encrypted()) return korvex::Err{format(ENCRYPTED, file)};
  auto bytes = archive::read_zip_member_capped(*zip, *entry, MAX_LIST_BYTES, *inside);
  if (!bytes) return korvex::Err{std::move(bytes).error()};
  // The member's name, not the archive's, decides how the text is read: "data/list.json" inside a
  // zip is parsed as JSON.
  return decode_source_text(*bytes, *inside);
}

// The object's members by key; of a key given twice the last one counts, as
// when the object is read into a map.
std::unordered_map<std::string_view, const json::Value*> members_by_key(const json::Value& object) {
  std::unordered_map<std::string_view, const json::Value*> by_key;
  by_key.reserve(object.members.size());
  for (const json::Member& member : object.members) by_key[member.key] = &member.value;
  return by_key;
}

// A pattern's first `*` replaced by an id.
std::string with_id(std::string_view pattern, std::string_view id) {
  std::string out(pattern);
  const std::size_t star = out.find('*');
  if (star != std::string::npos) out.replace(star, 1, id);
  return out;
}

// `list.icon` must be set; `read_list` checks that first. Trouble with the archive or with one
// picture is not reported: the items concerned just stay without an icon, and the list itself
// still stands.
void copy_pictures_from_archive(const fs::path& path, const ContentList& list, const fs::path& icon_folder,
                                std::vector<Item>& items) {
  auto opened = archive::FileSource::open(path);
  if (!opened) return;
  auto zip = archive::ZipReader::open(*opened);
  if (!zip) return;
  std::map<std::string_view, const archive::ZipEntry*> by_name;
  // `try_emplace` keeps the first entry of a repeated name, the same choice `find_member` makes.
  // The map saves a walk through all entries for each item.
  for (const archive::ZipEntry& entry : zip->entries()) by_name.try_emplace(entry.name, &entry);
  for (Item& item : items) {
    const std::string member = with_id(*list.icon, item.id);
    auto found = by_name.find(member);
    if (found == by_name.end() || found->second->is_encrypted()) continue;
    auto bytes = archive::read_zip_member_capped(*zip, *found->second, MAX_PICTURE_BYTES, member);
    if (bytes) item.icon = save_icon(icon_folder, item.id, *bytes);
  }
}

// Needs `list.icon` set, like the archive variant, and likewise leaves an item without an icon
// when its picture can't be read or saved.
void copy_pictures_from_folder(const fs::path& base, const ContentList& list, const fs::path& icon_folder,
                               std::vector<Item>& items) {
  for (Item& item : items) {
    const std::string relative = with_id(*list.icon, item.id);
    // An id from a game's files never leads the picture out of its base
    // folder, nor to a device ("CON" would open the console on Windows).
    auto path = files::join_relative(base, relative);
    if (!path) continue;
    auto bytes = korvex_platform::files::read_file_capped(*path, MAX_PICTURE_BYTES, relative);
    if (bytes) item.icon = save_icon(icon_folder, item.id, *bytes);
  }
}

}  // namespace

// Also used by `read_content_list`, so a missing source gives the same sentence whether it is
// noticed there or here.
std::string not_on_this_pc(std::string_view file) { return format(NOT_ON_THIS_PC, file); }

// The reader reports only text, so encryption is recognised by its words, in any letter case:
// "Encrypted header" contains "encrypt" and gives the `ENCRYPTED` sentence. Other errors keep
// their own text with the file named.
std::string archive_error(std::string_view file, std::string_view reader_error) {
  const std::string lower = text::to_lower(reader_error);
  if (lower.find("password") != std::string::npos || lower.find("encrypt") != std::string::npos) {
    return format(ENCRYPTED, file);
  }
  return korvex_platform::files::named_error(file, reader_error);
}

korvex::Result<ListSource, std::string> read_source(std::string_view file, const std::optional<std::string>& inside) {
  const fs::path path = files::path_from_utf8(file);
  // The kind is settled before the extension, so a folder called "x.zip" is listed as a folder and
  // never opened as an archive.
  switch (kind_of(path)) {
    case Kind::folder:
      if (inside) return korvex::Err{format(FOLDER_WITH_INSIDE, file)};
      return read_folder(path, file);
    case Kind::file: {
      const std::string extension = extension_of(path);
      if (is_one_of(extension, ARCHIVE_EXTENSIONS)) return read_archive(path, file, inside);
      // Comes before the test of `inside`: "a.exe" with `inside` is told which extensions are
      // read, and only a known text file such as "a.txt" is told to drop `inside`.
      if (!is_one_of(extension, TEXT_EXTENSIONS)) return korvex::Err{format(ONLY_READS, file, extensions_text())};
      if (inside) return korvex::Err{format(NOT_AN_ARCHIVE, file)};
      auto bytes = korvex_platform::files::read_file_capped(path, MAX_LIST_BYTES, file);
      if (!bytes) return korvex::Err{std::move(bytes).error()};
      return decode_source_text(*bytes, file);
    }
    case Kind::nothing: break;
  }
  return korvex::Err{not_on_this_pc(file)};
}

korvex::Result<ListSource, std::string> decode_source_text(std::string_view bytes, std::string_view name) {
  // Broken UTF-8 is repaired rather than refused, so one bad byte doesn't cost the whole list.
  // From here on `body` is a view into `decoded`, which has to live until the end.
  std::string decoded = utf8::is_valid(bytes) ? std::string(bytes) : utf8::lossy(bytes);
  std::size_t start = 0;
  while (std::string_view(decoded).substr(start).starts_with(BYTE_ORDER_MARK)) start += BYTE_ORDER_MARK.size();
  const std::string_view body = std::string_view(decoded).substr(start);
  ListSource source;
  // The name's ending alone picks the shape, in any letter case. Every other text is read as
  // lines, a csv included: its rows are not split into fields.
  if (text::to_lower(name).ends_with(".json")) {
    auto parsed = json::parse(body);
    if (!parsed) return korvex::Err{format(NOT_JSON, name, parsed.error().text())};
    if (!parsed->is_object()) return korvex::Err{format(NOT_AN_OBJECT, name)};
    source.shape = ListSource::Shape::object;
    source.object = std::move(*parsed);
    return source;
  }
  source.shape = ListSource::Shape::lines;
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t end = body.find('\n', at);
    // The last line may lack a newline; it then ends with the text, and `end + 1` below steps past
    // the size, which ends the loop.
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_white_space(line);
    // Blank lines are dropped, so an index in `texts` is not a line number.
    if (!line.empty()) source.texts.emplace_back(line);
    at = end + 1;
  }
  return source;
}

std::optional<std::string_view> match_key(std::string_view pattern, std::string_view candidate) {
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = pattern.substr(0, star);
  const std::string_view suffix = pattern.substr(star + 1);
  // An id is never empty: "items/.json" has just the 11 characters of the two ends and is refused.
  // The test also keeps prefix and suffix from overlapping and the subtraction below from wrapping
  // around.
  if (candidate.size() <= prefix.size() + suffix.size()) return std::nullopt;
  if (!candidate.starts_with(prefix) || !candidate.ends_with(suffix)) return std::nullopt;
  return candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
}

// Makes a readable name from the last path part of an id, up to its first dot: "mod/iron_ore.v2"
// becomes "iron_ore" and then "Iron Ore". Only the first character of each piece changes, so
// "ironORE" becomes "IronORE".
std::string name_from_id(std::string_view id) {
  const std::size_t slash = id.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? id : id.substr(slash + 1);
  last = last.substr(0, last.find('.'));
  std::string name;
  std::size_t at = 0;
  while (at < last.size()) {
    const std::size_t end = std::min(last.find_first_of("_- ", at), last.size());
    // Separators in a row give empty pieces, which are skipped: "a__b" becomes "A B" with a single
    // space.
    if (end > at) {
      const std::string_view piece = last.substr(at, end - at);
      if (!name.empty()) name += ' ';
      const utf8::Decoded first = utf8::decode(piece, 0);
      if (first.valid) {
        name += text::full_upper_case(first.code_point);
      } else {
        name.append(piece.substr(0, first.length));  // a broken sequence stays as it is
      }
      name.append(piece.substr(first.length));
    }
    at = end + 1;
  }
  return name;
}

// Turns the source's keys or texts into items through `list.keys`, then sorts them by name without
// regard to case and keeps at most `MAX_ITEMS`. Ids and names are copied into the items, so the
// result doesn't depend on `source` staying alive.
Contents collect_items(const ListSource& source, const ContentList& list) {
  Contents contents;
  contents.what = list.what;
  std::vector<Item>& items = contents.items;
  auto take = [&](std::string_view id, std::string name) {
    items.push_back({.id = std::string(id), .name = std::move(name), .icon = std::nullopt});
  };
  if (source.shape == ListSource::Shape::object) {
    // Keys are unique here, and so are the ids one pattern finds in them (a
    // key is its id between the pattern's two ends): the items' order before
    // their sort by name and id, which is total, changes nothing, so the keys
    // need no sorting of their own.
    const auto members = members_by_key(source.object);
    for (const auto& [key, value] : members) {
      auto id = match_key(list.keys, key);
      if (!id) continue;
      const json::Value* naming = value;
      if (list.name) {
        // With keys "item.*" and name "label.*", the key "item.iron" looks up "label.iron". If
        // that key is missing, the value of "item.iron" itself is tried. Whichever value is chosen
        // gives the name only if it is a string; otherwise the name is made from the id.
        if (auto named = members.find(with_id(*list.name, *id)); named != members.end()) naming = named->second;
      }
      take(*id, naming->is_string() ? naming->text : name_from_id(*id));
    }
  } else {
    std::unordered_set<std::string_view> taken;  // the first candidate of an id wins
    for (const std::string& candidate : source.texts) {
      auto id = match_key(list.keys, candidate);
      // The set holds views into `source.texts`, which doesn't change during the loop. `id` is
      // tested first, so only a match is ever entered.
      if (id && taken.insert(*id).second) take(*id, name_from_id(*id));
    }
  }
  if (items.size() >= 2) {
    std::vector<std::string> lower(items.size());
    // Lowered once for each item instead of in every comparison.
    for (std::size_t i = 0; i < items.size(); ++i) lower[i] = text::to_lower(items[i].name);
    // Indexes are sorted rather than the items, so `lower[i]` and `items[i]` keep belonging
    // together while the sort runs.
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Ids are unique, so the order is total: sorting only the kept items
    // gives exactly the first ones a full sort would.
    const std::size_t kept = std::min(items.size(), MAX_ITEMS);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&](std::size_t a, std::size_t b) {
                        if (lower[a] != lower[b]) return lower[a] < lower[b];
                        // Names that differ only in case, such as "Apple" and "apple", count as
                        // equal above and are ordered by id.
                        return items[a].id < items[b].id;
                      });
    std::vector<Item> sorted;
    sorted.reserve(kept);
    // Each index occurs once in `order`, so no item is moved from twice.
    for (std::size_t i = 0; i < kept; ++i) sorted.push_back(std::move(items[order[i]]));
    // Has to be worked out before `items` is replaced: 5003 items with 5000 kept give 3.
    contents.cut = items.size() - kept;
    items = std::move(sorted);
  }
  return contents;
}

// Letters, digits, "-" and "_" of ASCII stay and any other character becomes "_": "mod:é1" gives
// "mod__1.png". Slashes and dots of the id therefore never reach the file name.
std::string icon_file_name(std::string_view id) {
  std::string name;
  for (std::size_t at = 0; at < id.size();) {
    const char c = id[at];
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    name += kept ? c : '_';
    at += kept ? 1 : utf8::decode(id, at).length;  // one "_" for each character, however many bytes
  }
  return name + ".png";
}

// Writes the bytes only if they start like a PNG, whatever the picture's name says. Every failure
// gives no path, which leaves the item without an icon.
std::optional<fs::path> save_icon(const fs::path& icon_folder, std::string_view id, std::string_view bytes) {
  if (!bytes.starts_with(PNG_MAGIC)) return std::nullopt;
  auto path = files::join_name(icon_folder, icon_file_name(id));
  if (!path) return std::nullopt;  // a name Windows takes as a device
  if (!files::write_whole(*path, bytes)) return std::nullopt;
  return std::move(*path);
}

// Gives raw keys or texts, not yet matched against `list.keys`. A source that can't be read gives
// an empty list, with no reason told.
std::vector<std::string> first_entries(const ContentList& list, std::string_view file, std::size_t count) {
  auto source = read_source(file, list.inside);
  if (!source) return {};
  std::vector<std::string> names;
  if (source->shape == ListSource::Shape::object) {
    for (const auto& member : source->object.members) {
      if (names.size() == count) break;
      names.push_back(member.key);
    }
    return names;
  }
  const std::size_t kept = std::min(count, source->texts.size());
  names.assign(source->texts.begin(), source->texts.begin() + static_cast<std::ptrdiff_t>(kept));
  return names;
}

// Only a source that can't be read makes this fail; trouble with pictures still gives the items.
// The pictures come after `collect_items`, so none are copied for items cut from the list.
korvex::Result<Contents, std::string> read_list(const ContentList& list, std::string_view file,
                                                const fs::path& icon_folder) {
  Contents contents;
  {
    // The source's memory goes before any picture is read.
    auto source = read_source(file, list.inside);
    if (!source) return korvex::Err{std::move(source).error()};
    contents = collect_items(*source, list);
  }
  // An empty `icon_folder` means there is nowhere to keep pictures; `read_content_list` passes one
  // when it has no cache place.
  if (!list.icon || contents.items.empty() || icon_folder.empty()) return contents;
  std::error_code error;
  fs::create_directories(icon_folder, error);
  if (error) return contents;
  const fs::path path = files::path_from_utf8(file);
  if (is_archive(path)) {
    copy_pictures_from_archive(path, list, icon_folder, contents.items);
  } else {
    // Pictures of a folder source are looked for inside that folder, those of a text file beside
    // it: for "C:/game/list.json" the base is "C:/game".
    const fs::path base = kind_of(path) == Kind::folder || !path.has_parent_path() ? path : path.parent_path();
    copy_pictures_from_folder(base, list, icon_folder, contents.items);
  }
  return contents;
}

}  // namespace korvex_content::in_place
