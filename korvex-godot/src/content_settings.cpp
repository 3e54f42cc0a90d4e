// KorvexContent's other methods: a scenario packaged, checked for files that
// may not be shared, signed and written; the user settings read and changed;
// the one-time notice of a crash; and the feed refresh, one detached thread
// per call that reports only through printed lines.
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "content.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/content/scenario_package.hpp"
#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/publish/feed_store.hpp"
#include "korvex/content/publish/game_files.hpp"
#include "korvex/content/publish/key_file.hpp"
#include "korvex/content/publish/scan.hpp"
#include "korvex/core/session/crash_notices.hpp"
#include "korvex/core/session/settings.hpp"
#include "korvex/host/sessions/games.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/win/files.hpp"
#include "sessions/values.hpp"

namespace korvex_godot::content_node {

namespace fs = std::filesystem;
namespace content = korvex_content::content;
namespace hub = korvex_content::hub;
namespace publish = korvex_content::publish;
namespace session = korvex_core::session;
namespace files = korvex_win::files;
using godot::Dictionary;
using godot::String;
using godot::Variant;
using korvex_records::format;
using sessions::gstr;

namespace {

constexpr std::string_view CANT_BE_SHARED = "it can't be shared: {}";
constexpr std::string_view PROBLEM_SEPARATOR = "; ";
constexpr std::string_view DEFAULT_SIGNER = "Player";
constexpr std::string_view LOGIN_NAME_VARIABLE = "USERNAME";
// The first {} takes the exit code, the second the path of the report.
constexpr std::string_view CRASH_NOTICE = "Korvex closed unexpectedly last time ({}). The report is in {}";
constexpr std::string_view EXIT_CODE_PREFIX = "exit code: ";
constexpr std::string_view FEED_ERROR = "[content] feed from {}: {}";
constexpr std::string_view NEW_FEED = "[content] new feed {} from {}";
constexpr std::string_view FEED_THREAD_FAILED = "[content] the feed refresh couldn't start: {}";

// Used as the LineSink of the feed thread, and by refresh_feed itself when that thread can't
// start.
void print_line(const std::string& line) { godot::UtilityFunctions::print(gstr(line)); }

// The folders of game files and the paths setup put there, for the check
// before sharing.
std::pair<std::vector<fs::path>, publish::SetupMadePaths> game_folders(const Dictionary& dirs,
                                                                       const content::ContentDirs& content_dirs) {
  // A given "game_folders" replaces the detection entirely, even when its list is empty, and then
  // no setup-made paths are known. Otherwise the routers in the dirs decide which games are
  // searched for.
  if (dirs.has("game_folders")) {
    std::vector<fs::path> folders;
    for (const std::string& text : sessions::texts_of(dirs.get("game_folders", Variant()))) {
      folders.push_back(files::path_from_utf8(text));
    }
    return {std::move(folders), {}};
  }
  const std::string routers_dir = files::path_text(content_dirs.routers);
  const auto where = korvex_host::sessions::game_locations(routers_dir, "");
  const auto registry = content::installed_routers_or_empty(content_dirs);
  // Each step needs the one before: the registry says which games to look for, and the games found
  // give both the folders to check and the paths setup made in them.
  const auto games = korvex_host::sessions::detect_games(registry, where);
  return {publish::share_folders(games, where.steam_games), publish::setup_made_paths(registry, games, where.program)};
}

// The problems of the files that may not be shared, as one sentence; empty
// when there are none.
std::string unshareable(const content::Package& package, const publish::GameFileIndex& index) {
  // The check runs over the package's digest entries, by name and bytes, rather than over the
  // scenario folder, so it sees the package as it was built.
  const std::vector<content::DigestEntry> entries = content::digest_entries(package);
  std::vector<publish::FileEntry> files_of;
  files_of.reserve(entries.size());
  for (const content::DigestEntry& entry : entries) files_of.push_back({entry.name, entry.bytes});
  std::string joined;
  // Collects all problems instead of stopping at the first, so the player can mend them in one go.
  // Two problems "a" and "b" give "a; b".
  for (const publish::PublishProblem& problem : publish::scan_package_files(files_of, index)) {
    if (!joined.empty()) joined += PROBLEM_SEPARATOR;
    joined += problem.text();
  }
  return joined;
}

// Falls back from the given author to the Windows login name and then to "Player". The name only
// goes to the key lookup; the package itself keeps the author text it was given.
std::string signer_name(const std::string& author) {
  if (!author.empty()) return author;
  if (auto login = files::environment(LOGIN_NAME_VARIABLE)) return *login;
  return std::string(DEFAULT_SIGNER);
}

// The record's second line without the "exit code: " before the code.
std::string exit_code_of(std::string_view text) {
  // In "crash\nexit code: 3\r\nmore" the first line ends at 5, the second is cut at its own line
  // end, the "\r" and the prefix go, and "3" is left. A text of one line has no code and gives an
  // empty one.
  const auto first_end = text.find('\n');
  if (first_end == std::string_view::npos) return {};
  std::string_view line = text.substr(first_end + 1);
  // Without another line end find gives npos, and substr then keeps the rest of the text.
  line = line.substr(0, line.find('\n'));
  // Lines may end in "\r\n"; the "\r" would otherwise stay in the middle of the notice.
  if (line.ends_with('\r')) line.remove_suffix(1);
  while (line.starts_with(EXIT_CODE_PREFIX)) line.remove_prefix(EXIT_CODE_PREFIX.size());
  return std::string(line);
}

}  // namespace

// The steps run in a fixed order: build, check, sign, write. Each failure returns its text at
// once, so write_package is reached only by a package that passed the check and was signed. An
// empty String means it was written.
String save_scenario(const String& scenario, const String& out, const Dictionary& dirs, const String& author,
                     const String& thumbnail) {
  // The cover is optional: without a thumbnail, or when it can't be read, it stays unset and the
  // scenario is packaged without it.
  std::optional<std::string> cover;
  if (!thumbnail.is_empty()) {
    // Read as any file that is packed: a plain file, not a link or a device, within a package's size.
    std::uint64_t room = content::PACKAGE_SIZE_CAP;
    if (auto bytes = content::read_packed_file(sessions::path_of(thumbnail), room)) cover = std::move(*bytes);
  }
  const content::ContentDirs content_dirs = content_dirs_from(dirs);
  const std::string author_text = author.utf8();
  auto package = content::package_scenario(sessions::path_of(scenario), content_dirs, author_text, std::move(cover));
  if (!package) return gstr(package.error());

  // Needs the same dirs the package was built from, so that the routers found here are those of
  // this PC.
  auto [folders, made] = game_folders(dirs, content_dirs);
  const publish::GameFileIndex index = publish::GameFileIndex::build(std::move(folders), made);
  // Comes before the key is fetched, so a package that can't be shared is never signed.
  if (std::string problems = unshareable(*package, index); !problems.empty()) {
    return gstr(format(CANT_BE_SHARED, problems));
  }

  const std::string name = signer_name(author_text);
  // "keys_dir" lets a caller keep keys apart from the user's own; missing or empty, the user's key
  // is used.
  const std::string keys_dir = dirs.has("keys_dir") ? dirs.get("keys_dir", Variant()).stringify().utf8() : "";
  auto key = keys_dir.empty() ? publish::my_key(name) : publish::my_key_in(files::path_from_utf8(keys_dir), name);
  if (!key) return gstr(key.error());
  // The last change to the package. Anything altered between this and the write would no longer
  // match the signature.
  content::sign_package(*package, *key);
  if (auto written = content::write_package(*package, sessions::path_of(out)); !written) {
    return gstr(written.error());
  }
  return String();
}

// An empty String means there is nothing to tell: no crash folder or no waiting notice. The notice
// is taken, not just read, so a caller should show the text it gets, as the next call won't bring
// it again.
String crash_notice() {
  const auto folder = session::crashes_dir();
  if (!folder) return String();
  const auto notice = session::take_crash_notice(*folder);
  if (!notice) return String();
  return gstr(format(CRASH_NOTICE, exit_code_of(notice->text), files::path_text(notice->path)));
}

// Without a settings path the values are the defaults of SettingsLoad. "problem" carries the note
// of the load and is empty when there was none; the other keys are filled either way.
Dictionary settings() {
  const auto path = session::settings_path();
  const session::SettingsLoad loaded = path ? session::load_settings(*path) : session::SettingsLoad{};
  Dictionary d;
  d["hubs"] = sessions::packed(loaded.settings.hubs);
  d["compat_reports"] = loaded.settings.compat_reports;
  d["report_url"] = gstr(loaded.settings.report_url);
  d["update_url"] = gstr(loaded.settings.update_url);
  d["problem"] = gstr(loaded.note.value_or(""));
  return d;
}

String save_settings(const Dictionary& d) {
  const auto path = session::settings_path();
  if (!path) return gstr(session::NO_USER_DATA_FOLDER);
  // The stored settings are loaded first and only the given keys laid over them, so a caller may
  // pass a single key and the other settings keep their values.
  session::Settings stored = session::load_settings(*path).settings;
  if (d.has("hubs")) stored.hubs = sessions::texts_of(d.get("hubs", Variant()));
  if (d.has("compat_reports")) {
    const Variant flag = d.get("compat_reports", Variant());
    // Only a real bool is taken; a value of another type leaves the stored choice as it was
    // instead of being converted.
    if (flag.get_type() == Variant::BOOL) stored.compat_reports = bool(flag);
  }
  if (d.has("report_url")) stored.report_url = d.get("report_url", Variant()).stringify().utf8();
  if (d.has("update_url")) stored.update_url = d.get("update_url", Variant()).stringify().utf8();
  auto saved = session::save_settings_file(stored, *path);
  return saved ? String() : gstr(saved.error());
}

// Does its work on the calling thread and reports only through `print`, which lets it run without
// the engine.
void refresh_hubs(const std::vector<std::string>& hubs, std::span<const std::string> keys, const hub::GetFunction& get,
                  const LineSink& print) {
  const fs::path folder = publish::feed_dir();
  // The views point into `keys`, which must stay alive and unchanged until the last hub is done.
  const std::vector<std::string_view> key_views(keys.begin(), keys.end());
  for (const std::string& location : hubs) {
    // The try is inside the loop, so an exception at one hub becomes its line and the hubs after
    // it still get their turn.
    try {
      // Three outcomes: an error prints a line, a changed feed prints its sequence number, and an
      // unchanged feed prints nothing.
      auto stored = hub::fetch_feed(get, location, folder, key_views);
      if (!stored) {
        print(format(FEED_ERROR, location, stored.error()));
      } else if (stored->changed) {
        print(format(NEW_FEED, stored->feed.sequence, location));
      }
    } catch (const std::exception& e) {
      print(format(FEED_ERROR, location, e.what()));
    }
  }
}

void refresh_feed(const godot::PackedStringArray& hubs) {
  // Copied into standard strings before the thread starts, so that no engine value is used from
  // the other thread.
  std::vector<std::string> list = sessions::texts_of(Variant(hubs));
  std::vector<std::string> keys;
  for (const publish::OfficialSigner& signer : publish::OFFICIAL_SIGNERS) keys.emplace_back(signer.key);
  try {
    // The thread owns its copies and shares nothing with the engine.
    std::thread([list = std::move(list), keys = std::move(keys)]() noexcept {
      // An exception leaving this noexcept function would end the whole program. refresh_hubs
      // catches standard exceptions for each hub, but not those from its own setup or from
      // hub::web_get().
      try {
        refresh_hubs(list, keys, hub::web_get(), print_line);
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    // std::thread throws std::system_error when the system can't start a thread. The feed is then
    // not refreshed by this call, and the line is the only sign of it.
    print_line(format(FEED_THREAD_FAILED, e.what()));
  }
}

}  // namespace korvex_godot::content_node
