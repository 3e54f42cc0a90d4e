// Reading packages: the member name rules, the size cap, sorting members into
// items and what the rest of the system asks of a package.
#include "korvex/content/content/package.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <set>
#include <stdexcept>

#include "korvex/base/utf8.hpp"
#include "korvex/content/archive/zip.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/base/text.hpp"

namespace korvex_content::content {

namespace {

using korvex_records::format;
using Members = std::map<std::string, std::string>;

// Turns a zip, from a file or from bytes, into a Package, and answers questions about a package
// already read. The readers run inside refusing_throws; read_package_source unpacks the members
// under a size cap, and parse_package checks names, package.toml and any signature before it sorts
// the members into items, which make_item checks and labels. Ordered maps hold members and items,
// so items come out by kind and then id. The first problem met ends the read with its error text.
constexpr std::string_view DEVICE_HEADER = "--- device:";

// Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed, and would
// count as a control character.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool ends_with(std::string_view text, std::string_view end) { return text.ends_with(end); }

// Takes off every repeat of `end`: "a.png.png" without ".png" gives "a". `end` must not be empty,
// or the loop never finishes.
std::string_view without_trailing(std::string_view text, std::string_view end) {
  while (text.ends_with(end)) text.remove_suffix(end.size());
  return text;
}

// Searches only the run of lines starting with "---" at the top of the file; a blank line or code
// ends it, and the id is the label then. The item must hold at least one file, as those from
// parse_package do.
std::string device_label(const PackageItem& item) {
  const std::string text = korvex_base::utf8::lossy(item.files.begin()->second);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < 3 || !line.starts_with("---")) break;
    if (line.starts_with(DEVICE_HEADER)) return std::string(korvex_base::text::trim(line.substr(DEVICE_HEADER.size())));
  }
  return item.id;
}

// The scenario file of a scenario item, read; none when missing or broken.
std::optional<korvex_core::scenario::Scenario> item_scenario(const PackageItem& item) {
  if (item.kind != ItemKind::scenario) return std::nullopt;
  const auto file = item.files.find(item.id);
  if (file == item.files.end()) return std::nullopt;
  auto scenario = korvex_core::scenario::parse_scenario(file->second);
  if (!scenario) return std::nullopt;
  return std::move(*scenario);
}

// Refuses an item whose main file is missing or, for routers and scenarios, can't be parsed. An
// addon only needs its init.lua to be there, and a device's file isn't parsed as Lua here.
korvex::Result<PackageItem, std::string> make_item(ItemKind kind, std::string id, Members files) {
  PackageItem item;
  item.id = std::move(id);
  item.kind = kind;
  item.files = std::move(files);
  switch (kind) {
    case ItemKind::router: {
      const auto manifest_file = item.files.find("router.toml");
      if (manifest_file == item.files.end()) return korvex::Err{format(NO_ROUTER_TOML, item.id)};
      auto manifest = korvex_core::manifest::parse_router_manifest(korvex_base::utf8::lossy(manifest_file->second));
      if (!manifest) return korvex::Err{format(ROUTER_ERROR, item.id, manifest.error())};
      // The item's id came from its folder, so routers/alpha/router.toml has to declare the id
      // "alpha".
      if (manifest->router.id != item.id) return korvex::Err{format(ROUTER_ID_DIFFERS, item.id, manifest->router.id)};
      item.label = manifest->router.name;
      item.version = manifest->router.version;
      break;
    }
    case ItemKind::scenario: {
      const auto file = item.files.find(item.id);
      // A cover alone is enough to make an item: scenarios/castle.png is gathered under
      // "castle.toml", and is refused here when that file isn't in the package.
      if (file == item.files.end()) return korvex::Err{format(COVER_WITHOUT_SCENARIO, item.id)};
      auto scenario = korvex_core::scenario::parse_scenario(korvex_base::utf8::lossy(file->second));
      if (!scenario) return korvex::Err{format(SCENARIO_ERROR, item.id, scenario.error())};
      // A title of nothing but blanks doesn't count, and the scenario's name is used.
      const bool titled = scenario->experience && !korvex_base::text::trim(scenario->experience->title).empty();
      item.label = titled ? scenario->experience->title : scenario->scenario.name;
      break;
    }
    case ItemKind::addon:
      if (!item.files.contains("init.lua")) return korvex::Err{format(NO_INIT_LUA, item.id)};
      item.label = item.id;
      break;
    case ItemKind::device: item.label = device_label(item); break;
  }
  return item;
}

}  // namespace

std::string_view kind_word(ItemKind kind) {
  switch (kind) {
    case ItemKind::router: return "router";
    case ItemKind::scenario: return "scenario";
    case ItemKind::addon: return "addon";
    case ItemKind::device: return "device";
  }
  return "router";
}

// Gives the one form in which a member name is kept, or none for a name that can't be kept. Empty
// parts drop out, so "addons//fog/init.lua" becomes "addons/fog/init.lua", while "addons/../x"
// gives none.
std::optional<std::string> stored_member_name(std::string_view name) {
  if (std::any_of(name.begin(), name.end(), is_control)) return std::nullopt;
  const std::string slashed = korvex_base::text::with_slashes(name);
  if (slashed.starts_with('/')) return std::nullopt;
  std::string stored;
  std::string_view rest = slashed;
  while (!rest.empty()) {
    const auto end = rest.find('/');
    const std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (part.empty()) continue;
    // On Windows a colon can name a drive ("C:") or a stream of a file ("a.lua:b"), so it is
    // refused in every part.
    if (part == "." || part == ".." || part.find(':') != std::string_view::npos) return std::nullopt;
    if (!stored.empty()) stored += '/';
    stored += part;
  }
  if (stored.empty()) return std::nullopt;
  return stored;
}

namespace {

// The package in the zip of `source`; every error is "{shown}: {why}".
korvex::Result<Package, std::string> read_package_source(archive::Source& source, std::string_view shown) {
  const auto fail = [&](std::string_view why) { return korvex::Err{format(PACKAGE_FILE_ERROR, shown, why)}; };
  auto zip = archive::ZipReader::open(source);
  if (!zip) return fail(NOT_A_ZIP);
  Members members;
  std::uint64_t total = 0;
  for (const archive::ZipEntry& entry : zip->entries()) {
    // Asked before folders are skipped, so an encrypted folder entry refuses the package too.
    if (entry.is_encrypted()) return fail(archive::PASSWORD_REQUIRED);
    if (entry.is_folder()) continue;
    auto name = stored_member_name(entry.name);
    if (!name) return fail(format(POINTS_OUTSIDE, entry.name));
    // The room left is never negative, so the sum can't wrap however large the
    // declared sizes are.
    const std::uint64_t room = PACKAGE_SIZE_CAP - total;
    // The declared size is judged before the entry is read: with 10 bytes of room, an entry
    // declaring 11 is refused here, and one declaring 10 leaves a room of 0 for the next.
    if (entry.uncompressed_size > room) return fail(TOO_BIG);
    total += entry.uncompressed_size;
    auto bytes = zip->read(entry, room);
    if (!bytes) return fail(bytes.error());
    // Entries whose names come to the same stored name, such as "a//b" and "a/b", leave the later
    // one's bytes, though both count toward the total.
    members.insert_or_assign(std::move(*name), std::move(*bytes));
  }
  auto package = parse_package(std::move(members));
  if (!package) return fail(package.error());
  return package;
}

// The package `read` gives, or its refusal; whatever it throws becomes a
// refusal "{shown}: {why}" here (`shown` as it stands then), so that no
// exception leaves the reader.
template <class Read>
korvex::Result<Package, std::string> refusing_throws(const std::string_view& shown, const Read& read) noexcept {
  // The inner try turns a throw into a refusal, and the outer one is for a throw while that
  // refusal is being written, such as a second bad_alloc. An exception leaving a noexcept function
  // would end the program.
  try {
    try {
      return read();
    } catch (const std::bad_alloc&) {
      return korvex::Err{format(PACKAGE_FILE_ERROR, shown, PACKAGE_NEEDS_MEMORY)};
    } catch (const std::length_error&) {
      // A string or vector asked to grow past its largest possible size throws this, so it is told
      // as a lack of memory as well.
      return korvex::Err{format(PACKAGE_FILE_ERROR, shown, PACKAGE_NEEDS_MEMORY)};
    } catch (const std::exception& e) {
      return korvex::Err{format(PACKAGE_FILE_ERROR, shown, format(PACKAGE_READ_BROKE, e.what()))};
    } catch (...) {
      return korvex::Err{format(PACKAGE_FILE_ERROR, shown, format(PACKAGE_READ_BROKE, "an unknown failure"))};
    }
  } catch (...) {
    // Even the refusal's text couldn't be made.
    return korvex::Err{std::string()};
  }
}

}  // namespace

korvex::Result<Package, std::string> read_package_files(const std::filesystem::path& path) {
  std::string shown;
  std::string_view named;  // `shown` once it is made
  return refusing_throws(named, [&]() -> korvex::Result<Package, std::string> {
    // Made inside the lambda so that a throw from path_text is caught too; `named` is still empty
    // then, and the refusal names no file. refusing_throws holds a reference to `named`, so it
    // sees the path as soon as it is set.
    shown = korvex_platform::files::path_text(path);
    named = shown;
    auto file = archive::FileSource::open(path);
    if (!file) return korvex::Err{format(PACKAGE_FILE_ERROR, shown, file.error())};
    return read_package_source(*file, shown);
  });
}

korvex::Result<Package, std::string> read_package_bytes(std::string_view bytes, std::string_view shown) {
  archive::MemorySource source(bytes);
  return read_package_from(source, shown);
}

korvex::Result<Package, std::string> read_package_from(archive::Source& source, std::string_view shown) {
  return refusing_throws(shown, [&] { return read_package_source(source, shown); });
}

korvex::Result<Package, std::string> parse_package(Members members) {
  for (const auto& [name, bytes] : members) {
    // The name must already be in its stored form. One that stored_member_name would only tidy,
    // such as "addons//fog/init.lua", is refused just as one it gives none for.
    if (stored_member_name(name) != name) return korvex::Err{format(POINTS_OUTSIDE, name)};
  }
  Package package;
  const auto toml_member = members.find("package.toml");
  if (toml_member == members.end()) return korvex::Err{std::string(NO_PACKAGE_TOML)};
  package.toml_text = korvex_base::utf8::lossy(toml_member->second);
  auto toml = PackageToml::from_toml(package.toml_text);
  if (!toml) return korvex::Err{format(PACKAGE_TOML_ERROR, toml.error().render())};
  package.toml = std::move(*toml);

  // A package without this member goes on unsigned. Where it is present, it must both parse and
  // match the members.
  if (const auto signature_member = members.find(std::string(publish::SIGNATURE_MEMBER));
      signature_member != members.end()) {
    auto read = publish::parse_signature_toml(korvex_base::utf8::lossy(signature_member->second));
    if (!read) return korvex::Err{std::move(read.error())};
    // Has to come before the sorting below, which moves the bytes out of `members`.
    auto checked = publish::check_package_signature(read->signature, members);
    if (!checked) return korvex::Err{format(DONT_INSTALL, checked.error())};
    package.signature = std::move(read->signature);
  }

  if (!is_valid_package_id(package.toml.package.id))
    return korvex::Err{format(BAD_PACKAGE_ID, package.toml.package.id)};

  // The outer key is the item, the inner one the file's name within it: "addons/fog/lib/a.lua"
  // goes to the addon "fog" as "lib/a.lua". Files of one item meet here in whatever order they
  // come.
  std::map<std::pair<ItemKind, std::string>, Members> gathered;
  // Each member is taken once, so its bytes move rather than copy.
  for (auto& [name, bytes] : members) {
    // Both were read above and belong to no item.
    if (name == "package.toml" || name == publish::SIGNATURE_MEMBER) continue;
    if (name == "thumbnail.png") {
      package.thumbnail = std::move(bytes);
      continue;
    }
    // A name with no slash is all `top` with an empty `rest`, so "readme.txt" ends at the unknown
    // folder refusal below.
    const auto slash = name.find('/');
    const std::string_view top = std::string_view(name).substr(0, slash);
    const std::string_view rest =
        slash == std::string::npos ? std::string_view{} : std::string_view(name).substr(slash + 1);
    if (top == "routers" || top == "addons") {
      const auto inner = rest.find('/');
      // A file right under the folder, such as "routers/router.toml", has no item folder to take
      // an id from.
      if (inner == std::string_view::npos) return korvex::Err{format(NOT_IN_OWN_FOLDER, name)};
      const ItemKind kind = top == "routers" ? ItemKind::router : ItemKind::addon;
      gathered[{kind, std::string(rest.substr(0, inner))}][std::string(rest.substr(inner + 1))] = std::move(bytes);
    } else if (top == "scenarios") {
      const bool flat = rest.find('/') == std::string_view::npos;
      // "castle.png" goes to the item "castle.toml", beside its scenario. "castle.png.png" goes
      // there too, and as each keeps its full name as inner key, neither replaces the other.
      if (flat && ends_with(rest, ".png")) {
        gathered[{ItemKind::scenario, std::string(without_trailing(rest, ".png")) + ".toml"}][std::string(rest)] =
            std::move(bytes);
      } else if (flat && ends_with(rest, ".toml")) {
        // A scenario's id keeps its ".toml", which is why make_item and item_scenario can look the
        // file up by the item's id.
        gathered[{ItemKind::scenario, std::string(rest)}][std::string(rest)] = std::move(bytes);
      } else {
        return korvex::Err{format(WRONG_FILE, name, ".toml", "scenarios")};
      }
    } else if (top == "devices") {
      if (rest.find('/') != std::string_view::npos || !ends_with(rest, ".lua")) {
        return korvex::Err{format(WRONG_FILE, name, ".lua", "devices")};
      }
      // A device's id has no ".lua", unlike a scenario's: "devices/crane.lua" is the device
      // "crane", with its file kept as "crane.lua".
      gathered[{ItemKind::device, std::string(without_trailing(rest, ".lua"))}][std::string(rest)] = std::move(bytes);
    } else {
      return korvex::Err{format(UNKNOWN_FOLDER, name)};
    }
  }

  for (auto& [key, files] : gathered) {
    auto item = make_item(key.first, key.second, std::move(files));
    if (!item) return korvex::Err{std::move(item.error())};
    package.items.push_back(std::move(*item));
  }
  // package.toml, a signature and a thumbnail alone don't make a package.
  if (package.items.empty()) return korvex::Err{std::string(PACKAGE_EMPTY)};
  return package;
}

// "castle_2-b" passes; "Castle", "a.b" and "a/b" don't. An id that passes therefore holds no dot
// or path separator.
bool is_valid_package_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

// The pointer goes into package.items, so it holds only while the package lives and that list
// isn't changed; null when no item matches.
const PackageItem* find_item(const Package& package, ItemKind kind, std::string_view id) {
  for (const PackageItem& item : package.items) {
    if (item.kind == kind && item.id == id) return &item;
  }
  return nullptr;
}

// Parses the manifests again on each call. An item whose manifest is missing or broken is passed
// over without a word, so the list can be shorter than the number of router items.
std::vector<korvex_core::manifest::RouterManifest> package_routers(const Package& package) {
  std::vector<korvex_core::manifest::RouterManifest> routers;
  for (const PackageItem& item : package.items) {
    if (item.kind != ItemKind::router) continue;
    const auto file = item.files.find("router.toml");
    if (file == item.files.end()) continue;
    auto manifest = korvex_core::manifest::parse_router_manifest(korvex_base::utf8::lossy(file->second));
    if (manifest) routers.push_back(std::move(*manifest));
  }
  return routers;
}

// False for other kinds and for a scenario that can't be parsed. Each call on a scenario parses
// its file again.
bool item_is_experience(const PackageItem& item) {
  const auto scenario = item_scenario(item);
  return scenario && scenario->experience.has_value();
}

std::string item_counts(const Package& package) {
  std::map<std::pair<ItemKind, bool>, std::size_t> counts;
  // The bool in the key counts scenarios with an experience apart from plain ones. As false sorts
  // before true, plain ones come first: two plain and one with an experience give "2 scenarios + 1
  // Experience".
  for (const PackageItem& item : package.items) ++counts[{item.kind, item_is_experience(item)}];
  std::string text;
  for (const auto& [key, count] : counts) {
    std::string_view word = kind_word(key.first);
    if (key.second) word = "Experience";
    if (key.first == ItemKind::device) word = "Device";
    if (!text.empty()) text += " + ";
    text += count == 1 ? format("1 {}", word) : format("{} {}s", count, word);
  }
  return text;
}

std::vector<std::pair<ItemKind, std::string>> package_needs(const Package& package) {
  // The set drops repeats, so an addon two scenarios use is listed once, and it sorts the result
  // by kind and id. Needs the package meets with its own items are listed as well.
  std::set<std::pair<ItemKind, std::string>> needs;
  for (const std::string& router : package.toml.package.requires_routers) needs.emplace(ItemKind::router, router);
  for (const PackageItem& item : package.items) {
    const auto scenario = item_scenario(item);
    if (!scenario) continue;
    for (const std::string& addon : scenario->scenario.addons) needs.emplace(ItemKind::addon, addon);
    for (const auto& block : scenario->block) {
      // The router is what stands before the first dot: "alpha.lights" needs the router "alpha". A
      // use without a dot adds nothing.
      const auto dot = block.use.find('.');
      if (dot != std::string::npos) needs.emplace(ItemKind::router, block.use.substr(0, dot));
    }
    for (const auto& device : scenario->device) needs.emplace(ItemKind::device, device.type);
  }
  return {needs.begin(), needs.end()};
}

// Undoes the sorting of parse_package: the file "lib/a.lua" of the addon "fog" gives
// "addons/fog/lib/a.lua" again.
std::string member_name(const PackageItem& item, std::string_view file) {
  switch (item.kind) {
    case ItemKind::router: return format("routers/{}/{}", item.id, file);
    case ItemKind::addon: return format("addons/{}/{}", item.id, file);
    // A scenario's cover and a device keep their file's own name, so that
    // a.png.png and a.png, or crane.lua.lua and crane.lua, of one item never
    // come to the same member.
    case ItemKind::scenario:
      if (file.ends_with(".png")) return format("scenarios/{}", file);
      // Whatever isn't a cover is the scenario file itself, whose name is the item's id, so `file`
      // isn't used here.
      return format("scenarios/{}", item.id);
    case ItemKind::device: return format("devices/{}", file);
  }
  return {};
}

}  // namespace korvex_content::content
