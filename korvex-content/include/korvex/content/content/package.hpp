// Packages: the ".korvex" zip files that carry routers, scenarios, addons and
// device templates between players. Reading one refuses every member that
// would land outside the package (names are cleaned by the member name rules,
// and a control character refuses a name, since a signature's digest lines are
// "name TAB digest LF"), archives unpacking to more than 512 MiB, a missing or
// broken package.toml, a signature that doesn't match and members in places
// the layout doesn't know. The package in memory owns every byte it holds.
//
//   auto package = content::read_package_files(path);     // "{path}: {why}"
//   std::string summary = content::item_counts(*package);  // "2 routers + 1 Experience"
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvex/content/content/package_toml.hpp"
#include "korvex/content/publish/signature_toml.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/result.hpp"

namespace korvex_content::archive {
class Source;
}  // namespace korvex_content::archive

namespace korvex_content::content {

// What the declared sizes of a package's members may add up to.
inline constexpr std::uint64_t PACKAGE_SIZE_CAP = std::uint64_t{512} << 20;
// The largest package file taken whole (a download, a file put on a hub):
// what unpacks to PACKAGE_SIZE_CAP, with room for the zip's own headers.
inline constexpr std::uint64_t PACKAGE_FILE_CAP = PACKAGE_SIZE_CAP + (std::uint64_t{64} << 20);
// The most members a package written here holds, "signature.toml" among
// them: what a zip without ZIP64, the form packages are written in, holds.
inline constexpr std::size_t PACKAGE_MEMBER_CAP = 65534;

inline constexpr std::string_view PACKAGE_FILE_ERROR = "{}: {}";
inline constexpr std::string_view NOT_A_ZIP = "not a package file (it isn't a zip)";
inline constexpr std::string_view POINTS_OUTSIDE = "`{}` points outside the package";
inline constexpr std::string_view TOO_BIG = "it unpacks to more than 512 MB";
inline constexpr std::string_view TOO_MANY_MEMBERS = "it holds more than {} files";
inline constexpr std::string_view PACKAGE_FILE_TOO_BIG = "it is bigger than 576 MB, more than a package file can be";
inline constexpr std::string_view NO_PACKAGE_TOML = "it has no package.toml, so it isn't a Korvex package";
inline constexpr std::string_view PACKAGE_TOML_ERROR = "package.toml: {}";
inline constexpr std::string_view DONT_INSTALL = "don't install it: {}";
inline constexpr std::string_view BAD_PACKAGE_ID = "package id `{}` must be lowercase letters, digits, `_` or `-`";
inline constexpr std::string_view NOT_IN_OWN_FOLDER = "`{}` must be inside its own folder";
inline constexpr std::string_view WRONG_FILE = "`{}` must be a {} file in {}/";
inline constexpr std::string_view UNKNOWN_FOLDER = "`{}` isn't in a folder Korvex knows";
inline constexpr std::string_view NO_ROUTER_TOML = "router `{}` has no router.toml";
inline constexpr std::string_view ROUTER_ERROR = "router `{}`: {}";
inline constexpr std::string_view ROUTER_ID_DIFFERS = "the router in routers/{}/ has the id `{}`";
inline constexpr std::string_view COVER_WITHOUT_SCENARIO = "the cover picture of {} has no scenario with it";
inline constexpr std::string_view SCENARIO_ERROR = "scenario {}: {}";
inline constexpr std::string_view NO_INIT_LUA = "addon `{}` has no init.lua";
inline constexpr std::string_view PACKAGE_EMPTY = "the package is empty";
inline constexpr std::string_view PACKAGE_NEEDS_MEMORY = "reading it needs more memory than Korvex could get";
inline constexpr std::string_view PACKAGE_READ_BROKE = "Korvex couldn't read it ({})";

// In this order, which sorts items, counts and needs.
enum class ItemKind : std::uint8_t { router, scenario, addon, device };

// "router", "scenario", "addon" or "device": the word an item is written with.
std::string_view kind_word(ItemKind kind);

struct PackageItem {
  std::string id;
  ItemKind kind = ItemKind::router;
  std::string label;
  std::string version;                       // a router's; empty otherwise
  std::map<std::string, std::string> files;  // name within the item -> bytes
  bool operator==(const PackageItem&) const = default;
};

struct Package {
  PackageToml toml;
  std::string toml_text;
  std::vector<PackageItem> items;  // by kind, then id; never empty
  std::optional<std::string> thumbnail;
  std::optional<publish::PackageSignature> signature;  // only once its check passed
  bool operator==(const Package&) const = default;
};

// The name a member is stored under, or none when the name is refused: "\"
// becomes "/", empty parts are dropped; a leading "/", a part "." or "..", a
// ":" anywhere, a control character (U+0000 to U+001F, U+007F) or nothing left
// refuse it. Folder entries (ending in "/" or "\") are the caller's to skip.
std::optional<std::string> stored_member_name(std::string_view name);

// Reads the whole package file. Every error is "{path}: {why}". Nothing the
// reading throws gets past it: memory that runs out is PACKAGE_NEEDS_MEMORY,
// anything else PACKAGE_READ_BROKE with what was thrown.
korvex::Result<Package, std::string> read_package_files(const std::filesystem::path& path);
// The same for a package file's bytes already in memory, named `shown` in its errors.
korvex::Result<Package, std::string> read_package_bytes(std::string_view bytes, std::string_view shown);
// The same for a package file's bytes from any source of them.
korvex::Result<Package, std::string> read_package_from(archive::Source& source, std::string_view shown);

// Builds a package from its members (stored name -> bytes), whose bytes move
// into its items. A key that isn't a stored name of itself gives POINTS_OUTSIDE.
korvex::Result<Package, std::string> parse_package(std::map<std::string, std::string> members);

// A package id: not empty, and only lower-case ASCII letters, digits, "-" and "_".
bool is_valid_package_id(std::string_view id);

// The first item of that kind and id, or none.
const PackageItem* find_item(const Package& package, ItemKind kind, std::string_view id);

// The manifests of the package's routers, in item order; an item whose
// router.toml is missing or doesn't parse is left out.
std::vector<korvex_core::manifest::RouterManifest> package_routers(const Package& package);

// A one-line count of the items: "2 routers + 1 scenario + 1 Experience".
std::string item_counts(const Package& package);

// What must be installed beside the package, sorted by kind and then name.
std::vector<std::pair<ItemKind, std::string>> package_needs(const Package& package);

// True for a scenario whose file reads and has an [experience].
bool item_is_experience(const PackageItem& item);

// The member name of an item's file, the inverse of the layout: a router's
// or addon's file below its folder, a scenario under its id, its cover picture
// and a device file under their own file names.
std::string member_name(const PackageItem& item, std::string_view file);

}  // namespace korvex_content::content
