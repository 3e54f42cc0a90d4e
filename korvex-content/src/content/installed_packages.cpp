// installed.toml as the content operations read and write it, the
// destinations of items and their files, and the placement of one item.
#include "korvex/content/content/installed_packages.hpp"

#include <algorithm>

#include "korvex/base/utf8.hpp"
#include "korvex/content/digest.hpp"
#include "content/local_files.hpp"
#include "content/installed_text.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/core/games/detect.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_records::format;

namespace {

constexpr std::string_view PICTURE_END = ".png";
constexpr std::string_view SCENARIO_END = ".toml";
// What installed.toml is called when a record is too big to write.
constexpr std::string_view THE_INSTALLED_LIST = "the list of installed packages";

// The looks placing an item makes: a look the system fails at whether
// something stands counts as something there, and the first such failure is
// kept (and given to a caller that asked).
class Looks {
 public:
  explicit Looks(std::optional<std::string>* unseen) : unseen_(unseen) {}

  // Whether something stands at `path`.
  bool something_at(const fs::path& path) { return kept(korvex_content::content::something_at(path, &failure_)); }
  // Whether something of anyone's stands at the folder `path` (a tree of
  // folders holding no file holds nothing).
  bool something_in(const fs::path& path) { return kept(korvex_content::content::something_in(path, &failure_)); }
  // The first look that failed ("{path}: {why}"), if any.
  const std::optional<std::string>& failure() const { return failure_; }

  // Whether the file at `path` holds exactly `bytes` (never read past them).
  // A file that stands and can't be read differs, as one gone or no file
  // does, and so does one in a folder of the copy's (`in_copy`: below a
  // router's or an addon's folder) that can't be looked into, which holds
  // what Korvex can't see. Elsewhere, where the look at whether one stands
  // fails too (the folder holding the item's place can't be looked into),
  // the read's failure is kept.
  bool holds_bytes(const fs::path& path, std::string_view bytes, bool in_copy) {
    auto read = files::read_at_most(path, bytes.size());
    if (read) return *read && **read == bytes;
    if (in_copy) return false;
    std::error_code error;
    (void)fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      failed(path, read.error());
    }
    return false;
  }

 private:
  void failed(const fs::path& path, const std::string& why) {
    if (!failure_) failure_ = files::path_error(path, why);
    (void)kept(false);
  }
  // Gives the first failure to the caller that asked; `result` as it is.
  bool kept(bool result) {
    if (unseen_ != nullptr && !*unseen_ && failure_) *unseen_ = *failure_;
    return result;
  }
  std::optional<std::string>* unseen_;
  std::optional<std::string> failure_;
};

// Whether something of anyone's stands at the item's destination: where an
// addon goes, a folder holding more than folders. (Where a router goes, any
// folder without a router of its id is already there, even one holding no
// file: the player is told so.)
bool something_there(const ItemRef& ref, const fs::path& destination, Looks& looks) {
  if (ref.kind == ItemKind::addon) return looks.something_in(destination);
  return looks.something_at(destination);
}

// The folder an existing copy of the item lies in, or its file; none.
std::optional<fs::path> existing_copy(const ItemRef& ref, const fs::path& destination,
                                      const korvex_core::registry::RouterRegistry& routers, Looks& looks) {
  if (ref.kind == ItemKind::router) {
    if (routers.routers.find(ref.id) == routers.routers.end()) return std::nullopt;
    return korvex_core::registry::router_folder_of(routers, ref.id);
  }
  if (something_there(ref, destination, looks)) return destination;
  return std::nullopt;
}

// Where the existing copy's counterpart of one of the item's files lies.
korvex::Result<fs::path, std::string> existing_file(const ContentDirs& dirs, const ItemRef& ref, const fs::path& copy,
                                                    std::string_view file) {
  if (ref.kind == ItemKind::scenario || ref.kind == ItemKind::device) return member_path(dirs, ref, file);
  return files::join_relative(copy, file);
}

// Whether a file of a scenario item is its picture.
bool is_picture(std::string_view file) { return file.size() > PICTURE_END.size() && file.ends_with(PICTURE_END); }

// Where the scenario `ref`'s picture goes, when the item has one.
std::optional<fs::path> picture_place(const ContentDirs& dirs, const PackageItem& item, const ItemRef& ref) {
  if (ref.kind != ItemKind::scenario) return std::nullopt;
  for (const auto& [file, bytes] : item.files) {
    if (!is_picture(file)) continue;
    auto place = member_path(dirs, ref, file);
    if (!place) return std::nullopt;
    return std::move(*place);
  }
  return std::nullopt;
}

// True when the picture of `item` (as `ref`) would go over something that the
// entry of `package_id` doesn't record: another package's file, or the
// player's own (one whose name the system tells apart from every file the
// entry records: on Linux, castle.png beside its Castle.png).
bool picture_taken(const ContentDirs& dirs, const PackageItem& item, const ItemRef& ref, std::string_view package_id,
                   const std::vector<Installed>& entries, Looks& looks) {
  const auto place = picture_place(dirs, item, ref);
  if (!place || !looks.something_at(*place)) return false;
  const Installed* own = find_installed(entries, package_id);
  if (!own) return true;
  const std::string key = files::file_key(*place);
  return std::none_of(own->files.begin(), own->files.end(),
                      [&](const auto& file) { return files::file_text_key(file.first) == key; });
}

// Whether the first entry listing the item is the package's own.
bool listed_as_own(const ItemRef& ref, std::string_view package_id, const std::vector<Installed>& entries) {
  const std::string text = item_ref_text(ref);
  for (const Installed& entry : entries) {
    if (std::find(entry.items.begin(), entry.items.end(), text) != entry.items.end()) return entry.id == package_id;
  }
  return false;
}

}  // namespace

korvex::Result<fs::path, std::string> installed_toml_path() {
  auto data = files::user_data_folder();
  if (!data) return korvex::Err{std::string(NO_PACKAGES_FOLDER)};
  return *data / "packages" / "installed.toml";
}

std::vector<Installed> read_installed(const fs::path& path) {
  auto entries = read_installed_to_change(path);
  if (!entries) return {};
  return std::move(*entries);
}

korvex::Result<std::vector<Installed>, std::string> read_installed_to_change(const fs::path& path) {
  if (!something_at(path)) return std::vector<Installed>{};
  auto text = files::read_kept_text(path, INSTALLED_CAP);
  if (!text) return korvex::Err{std::move(text).error()};
  auto record = Record::from_toml(*text);
  // (On one line, as every failure of an operation is.)
  if (!record) return korvex::Err{korvex_platform::files::path_error(path, record.error().render_on_one_line())};
  return std::move(record->package);
}

korvex::Result<void, std::string> write_installed(const std::vector<Installed>& entries, const fs::path& path) {
  return write_installed_text(Record{entries}.to_toml(), path);
}

korvex::Result<void, std::string> record_fits(std::string_view text, const fs::path& path) {
  if (text.size() > INSTALLED_CAP) {
    return korvex::Err{files::path_error(path, files::bigger_than_text(THE_INSTALLED_LIST, INSTALLED_CAP))};
  }
  return korvex::ok();
}

korvex::Result<void, std::string> write_installed_text(std::string_view text, const fs::path& path) {
  if (auto fits = record_fits(text, path); !fits) return fits;
  if (path.has_parent_path()) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return korvex::Err{korvex_platform::files::path_error(path.parent_path(), error.message())};
  }
  auto written = files::write_whole_durable(path, text);
  if (!written) return korvex::Err{korvex_platform::files::path_error(path, written.error())};
  return korvex::ok();
}

const Installed* find_installed(const std::vector<Installed>& entries, std::string_view id) {
  for (const Installed& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

Installed* find_installed(std::vector<Installed>& entries, std::string_view id) {
  for (Installed& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

korvex_core::registry::RouterRegistry installed_routers_or_empty(const ContentDirs& dirs) {
  return installed_routers(dirs).registry;
}

InstalledRouters installed_routers(const ContentDirs& dirs) {
  auto routers = korvex_core::registry::load_installed_routers(dirs.routers);
  if (routers) return {std::move(*routers), std::nullopt};
  // (No routers folder yet holds no router.)
  std::error_code error;
  if (fs::symlink_status(dirs.routers, error).type() == fs::file_type::not_found) return {};
  // On one line, as an item's line is: "{path}: {why}" as it stands, or for
  // a router.toml whose text is refused ("{path}:", then the error's lines),
  // the path and the error's first line.
  const std::string& why = routers.error();
  const auto end = why.find('\n');
  if (end == std::string::npos) return {{}, why};
  const auto next = why.find('\n', end + 1);
  return {{}, why.substr(0, end) + " " + why.substr(end + 1, next == std::string::npos ? next : next - end - 1)};
}

std::string item_ref_text(const ItemRef& item) { return format("{}:{}", kind_word(item.kind), item.id); }

std::optional<ItemRef> parse_item_ref(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view word = text.substr(0, colon);
  for (ItemKind kind : {ItemKind::router, ItemKind::scenario, ItemKind::addon, ItemKind::device}) {
    if (word == kind_word(kind)) return ItemRef{std::string(text.substr(colon + 1)), kind};
  }
  return std::nullopt;
}

std::string_view scenario_stem(std::string_view id) {
  while (id.ends_with(SCENARIO_END)) id.remove_suffix(SCENARIO_END.size());
  return id;
}

std::string scenario_picture_name(std::string_view id) {
  if (id.ends_with(SCENARIO_END)) id.remove_suffix(SCENARIO_END.size());
  return format("{}{}", id, PICTURE_END);
}

korvex::Result<fs::path, std::string> item_path(const ContentDirs& dirs, const ItemRef& item) {
  switch (item.kind) {
    case ItemKind::router: return files::join_name(dirs.routers, item.id);
    case ItemKind::scenario: return files::join_name(dirs.scenarios, item.id);
    case ItemKind::addon: return files::join_name(dirs.addons, item.id);
    case ItemKind::device: return files::join_name(dirs.devices, format("{}.lua", item.id));
  }
  return korvex::Err{files::bad_name_text(item.id)};
}

korvex::Result<fs::path, std::string> member_path(const ContentDirs& dirs, const ItemRef& item, std::string_view file) {
  if (item.kind == ItemKind::scenario && is_picture(file)) {
    return files::join_name(dirs.scenarios, scenario_picture_name(item.id));
  }
  auto destination = item_path(dirs, item);
  if (!destination) return destination;
  if (item.kind == ItemKind::scenario || item.kind == ItemKind::device) return destination;
  return files::join_relative(*destination, file);
}

fs::path archive_dir(const ContentDirs& dirs) {
  if (!dirs.record.has_parent_path()) return "archive";
  return dirs.record.parent_path() / "archive";
}

std::string file_digest(std::string_view bytes) {
  return std::string(korvex_core::games::FILE_DIGEST_PREFIX) + sha256_hex(bytes);
}

Placement place_item(const PackageItem& item, std::string_view package_id, const ContentDirs& dirs,
                     const InstalledRouters& installed, const std::vector<Installed>& entries,
                     std::optional<std::string>* unseen) {
  Looks looks(unseen);
  const ItemRef ref{item.id, item.kind};
  auto destination = item_path(dirs, ref);
  if (!destination) return Refuse{std::move(destination).error()};
  const korvex_core::registry::RouterRegistry& routers = installed.registry;
  // Nothing stands at a name longer than the system's names, and nothing
  // can be written there: certain without a look (which fails on Linux and
  // finds nothing under wine), so the item alone is refused. (A router of
  // that id elsewhere is compared as it stands.)
  if (files::name_too_long(files::path_text(destination->filename())) &&
      (ref.kind != ItemKind::router || routers.routers.find(ref.id) == routers.routers.end())) {
    return Refuse{std::string(NAME_TOO_LONG)};
  }
  std::optional<fs::path> copy;
  if (ref.kind == ItemKind::router && installed.unread) {
    // Never beside one of the same id it can't see; but its own folder,
    // recorded for this package, is still its to replace (the player broke
    // its router.toml, say).
    if (!listed_as_own(ref, package_id, entries) || !something_there(ref, *destination, looks)) {
      return Refuse{format(ROUTERS_UNREAD, item.id, *installed.unread)};
    }
    copy = *destination;
  } else {
    copy = existing_copy(ref, *destination, routers, looks);
  }
  if (!copy) {
    // (Only a router's destination is looked at again: the other kinds'
    // copy is whatever stands there.)
    if (ref.kind == ItemKind::router && something_there(ref, *destination, looks)) {
      // A router's folder of the package's own whose router no longer reads
      // (the player changed its file) is still the package's to replace.
      if (listed_as_own(ref, package_id, entries)) return Replace{};
      return Refuse{format(ALREADY_THERE, files::path_text(*destination))};
    }
    if (!picture_taken(dirs, item, ref, package_id, entries, looks)) return Install{};
  } else {
    bool same = true;
    for (const auto& [name, bytes] : item.files) {
      auto file = existing_file(dirs, ref, *copy, name);
      const bool in_copy = ref.kind == ItemKind::router || ref.kind == ItemKind::addon;
      if (!file || !looks.holds_bytes(*file, bytes, in_copy)) {
        same = false;
        break;
      }
    }
    if (same) return AlreadyInstalled{};

    if (listed_as_own(ref, package_id, entries) && !picture_taken(dirs, item, ref, package_id, entries, looks)) {
      return Replace{};
    }
  }

  switch (item.kind) {
    case ItemKind::scenario:
      // A name is free when neither its file nor its picture is there, or
      // when the package's installed version put the scenario there (its
      // picture's place holding nothing but what it recorded), so that an
      // update keeps the name it had. A look that fails is no free name and
      // ends the search (there is no telling which name is free: a folder
      // that can't be looked into), so that it is as long as the names that
      // stand. A name longer than the system's names is none either, told
      // without a look (which fails on Linux and finds nothing under wine):
      // every later number makes one as long, so the scenario alone is
      // refused.
      for (unsigned number = 2;; ++number) {
        const std::string name = format("{}-{}.toml", scenario_stem(item.id), number);
        if (files::name_too_long(name)) return Refuse{format(NO_NAME_FITS, name)};
        const ItemRef renamed{name, ItemKind::scenario};
        auto candidate = files::join_name(dirs.scenarios, name);
        if (!candidate) return Refuse{std::move(candidate).error()};
        const bool taken = looks.something_at(*candidate);
        if (looks.failure()) return Refuse{*looks.failure()};
        if (taken) {
          if (listed_as_own(renamed, package_id, entries) &&
              !picture_taken(dirs, item, renamed, package_id, entries, looks)) {
            return InstallAs{name};
          }
          continue;
        }
        const auto picture = picture_place(dirs, item, renamed);
        if (!picture || !looks.something_at(*picture)) return InstallAs{name};
      }
    case ItemKind::addon: return Refuse{format(OTHER_ADDON, item.id)};
    case ItemKind::device: return Refuse{format(OTHER_DEVICE, item.id)};
    case ItemKind::router: {
      const auto* router = korvex_core::registry::find_installed_router(routers, item.id);
      return Refuse{format(OTHER_ROUTER, item.id, router ? router->version : std::string())};
    }
  }
  return Install{};
}

std::string item_label(const PackageItem& item) { return format("{} {}", kind_word(item.kind), item.label); }

std::optional<std::string> file_too_deep(const PackageItem& item, std::string_view file) {
  // No deeper than a removal walks, so that every folder an install makes is
  // one a removal takes out again (and planning, making and walking them
  // costs the depth, never its square).
  const std::size_t nested = 1 + static_cast<std::size_t>(std::count_if(file.begin(), file.end(),
                                                                        [](char c) { return c == '/' || c == '\\'; }));
  if (nested <= files::MOST_TREE_DEPTH) return std::nullopt;
  // The start of the name: all of it, or its first FILE_NAME_SHOWN bytes
  // (whole characters) and "…".
  const std::string shown = file.size() <= FILE_NAME_SHOWN
                                ? std::string(file)
                                : std::string(korvex_base::utf8::cut(file, FILE_NAME_SHOWN)) + "…";
  return format(FILE_TOO_DEEP, item_label(item), shown, files::MOST_TREE_DEPTH);
}

}  // namespace korvex_content::content
