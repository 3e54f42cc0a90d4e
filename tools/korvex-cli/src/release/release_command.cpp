// `release build` and `release sign`. The build checks everything it can
// before it writes: the version must be one plain file-name part (it names
// folders that are removed and files that are written), the key must read,
// and an existing releases.toml must read as a feed whose sequence can still
// be raised; only a missing feed starts a new one. Every file it makes is
// written whole (a temporary file, then renamed).
#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "korvex/cli/release/release.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/cli/publish/package_command.hpp"
#include "korvex/cli/release/tree.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/content/publish/key_file.hpp"
#include "korvex/content/publish/releases.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/records/record/error.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/platform/processes/process.hpp"

namespace korvex_cli {

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace publish = korvex_content::publish;

// Builds a whole release from the repository folder, or signs a feed that already exists.
// build_release compiles unless told not to, stages a folder, imports its resources, plays it,
// zips it, wraps the zip in an installer and writes the hub packages. The staged folder is what
// the import, the smoke test and the zip all work on, so a step that adds files to it belongs
// before them. The feed is written after the archives it names. A failure returns at once and
// leaves what was already written in place.
constexpr std::string_view USAGE =
    "  korvex-cli release build --version V [--out DIR] [--godot EXE] [--key OFFICIAL.key]\n"
    "                           [--skip-build] [--skip-smoke]\n"
    "      Make a release: a self-contained Korvex (engine, project, binaries, Korvex's own\n"
    "      routers, kits), smoke-tested by playing a scenario with it, zipped (updates) and\n"
    "      wrapped in Korvex-Setup-V.exe (the installer); game routers as signed hub packages;\n"
    "      releases.toml (signed with --key). Default out: target/release-out.\n"
    "  korvex-cli release sign RELEASES.toml --key OFFICIAL.key\n"
    "      Sign a release feed (writes RELEASES.toml.sig).";

// The extension's entry symbol, the one the engine extension exports.
constexpr std::string_view ENTRY_SYMBOL = "korvex_godot_init";

// These are folder names under routers/. They are copied into the release, and stage_scenarios
// ships only scenarios whose routers are listed here, so removing a name also drops the scenarios
// that use it.
constexpr std::array<std::string_view, 3> OWN_ROUTERS = {"korvex", "fake", "sdk-example"};
// Each of these must come out of building BUILD_PACKAGES, since a missing one stops the staging.
// Korvex.exe isn't among them: it becomes the front of the installer and doesn't go into bin.
constexpr std::array<std::string_view, 6> BINARIES = {"korvex_godot.dll", "korvex-cli.exe",    "mock-guest.exe",
                                                      "demo-world.exe",   "korvex_unreal.dll", "korvex_guest_c.dll"};
constexpr std::array<std::string_view, 7> BUILD_PACKAGES = {
    "korvex-godot", "korvex-cli", "mock-guest", "demo-world", "korvex-unreal", "korvex-launcher", "korvex-guest-c"};
// A document that isn't in docs/ is passed over without a message, so one that is renamed there
// has to be renamed here too.
constexpr std::array<std::string_view, 10> DOCUMENTS = {
    "making-routers.md", "porting.md", "guest-sdk.md", "router-api.md", "block-manifest.md",
    "packages.md",       "trust.md",   "lua-api.md",   "devices.md",    "protocol.md"};
// The author of the hub packages made from the repository's game routers.
constexpr std::string_view PACKAGE_AUTHOR = "Korvex";
// Compared with folder names under routers/, not with anything in router.toml. It has to hold all
// of OWN_ROUTERS, which ship inside the release itself, or those would be made into hub packages
// as well.
constexpr std::array<std::string_view, 6> NEVER_PACKAGED = {"fake",       "korvex",      "c-example",
                                                            "cs-example", "sdk-example", "bevy-example"};

std::string system_text(const std::error_code& error) {
  return files::os_error_text(static_cast<std::uint32_t>(error.value()));
}

// Gives the word after the first occurrence, whatever that word looks like. A word in last place
// has no value and reads as not given.
std::optional<std::string> option(Words args, std::string_view word) {
  auto it = std::find(args.begin(), args.end(), word);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

bool flag(Words args, std::string_view word) { return std::find(args.begin(), args.end(), word) != args.end(); }

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

CommandResult make_folder(const fs::path& folder) {
  std::error_code error;
  // A folder that already exists is no error here, so callers may ask for the same one repeatedly,
  // as the docs loop does.
  fs::create_directories(folder, error);
  if (error) return failure(system_text(error));
  return korvex::ok();
}

CommandResult write_text(const fs::path& path, std::string_view text) {
  auto written = files::write_whole(path, text);
  if (!written) return failure(written.error());
  return korvex::ok();
}

// The library path climbs out of the project with "..", so godot and bin must stay side by side in
// the release.
std::string gdextension_text() {
  return fmt::format(
      "; Loads Korvex's core library from bin/ of an installed Korvex (BUILD.md step 6.4).\n"
      "[configuration]\n"
      "\n"
      "entry_symbol = \"{}\"\n"
      "compatibility_minimum = 4.7\n"
      "reloadable = false\n"
      "\n"
      "[libraries]\n"
      "\n"
      "windows.debug.x86_64 = \"res://../bin/korvex_godot.dll\"\n"
      "windows.release.x86_64 = \"res://../bin/korvex_godot.dll\"\n",
      ENTRY_SYMBOL);
}

std::string readme_text(std::string_view version) {
  return fmt::format(
      "Korvex {}\n"
      "\n"
      "Fuse the games you own. Start Korvex from the Start menu or the desktop.\n"
      "Games are connected through routers: get them in Korvex's Content screen (or as .korvex files).\n"
      "Your settings, signing key and installed content are in %LOCALAPPDATA%\\Korvex.\n"
      "Making routers, addons or guests: start with docs\\making-routers.md, and run\n"
      "bin\\korvex-cli.exe agent install in your project folder for your AI agent.\n",
      version);
}

// The engine project's entries that never ship.
bool project_skip(const fs::path& path) {
  // .godot is skipped at any depth, the other two only directly under their named parent:
  // scenes/tests is left out, while a tests folder elsewhere is copied.
  const fs::path name = path.filename();
  const fs::path parent = path.parent_path();
  if (name == ".godot") return true;
  if (name == "tests" && parent.filename() == "scenes") return true;
  return name == "endless_loop_demo" && parent.filename() == "addons_dev";
}

std::string megabytes(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // Divides by 1024 * 1024. A size that can't be read shows as 0, which is enough for the closing
  // message, the one place that uses it.
  return fmt::format("{:.0f}", error ? 0.0 : static_cast<double>(size) / 1048576.0);
}

// A release feed's text: a plain file (a pipe or a device is refused before
// anything waits on it) of at most RELEASES_CAP bytes, holding UTF-8; "{}: {}"
// with the path otherwise.
korvex::Result<std::string, std::string> read_feed_text(const fs::path& path) {
  const std::string shown = files::path_text(path);
  auto bytes = files::read_file_capped(path, publish::RELEASES_CAP, shown);
  if (!bytes) return bytes;
  if (!korvex_base::utf8::is_valid(*bytes)) return korvex::Err{fmt::format("{}: {}", shown, files::NOT_UTF8)};
  return bytes;
}

// The feed in OUT: a missing file starts a new one; anything else that
// doesn't read stops the build, so no earlier release is dropped.
korvex::Result<publish::Releases, std::string> current_feed(const fs::path& path) {
  std::error_code error;
  // With an error code, exists tells a missing file, which sets no error, from one whose state
  // can't be found out. The second must not pass for a missing feed, or a new feed would take the
  // place of the old one.
  const bool present = fs::exists(path, error);
  if (error) return korvex::Err{fmt::format("{}: {}", files::path_text(path), system_text(error))};
  if (!present) return publish::Releases{};
  auto text = read_feed_text(path);
  if (!text) return korvex::Err{std::move(text).error()};
  auto feed = publish::parse_releases(*text);
  if (!feed) return korvex::Err{fmt::format("{}: {}", files::path_text(path), feed.error().render())};
  // build_release adds one to the sequence, and at the largest 64-bit value that would wrap to 0.
  // Refusing here stops the build before anything is compiled or staged.
  if (feed->sequence == std::numeric_limits<std::uint64_t>::max()) {
    return korvex::Err{fmt::format("{}: its sequence is at its largest ({}) and can't be raised; start a new feed",
                                   files::path_text(path), feed->sequence)};
  }
  return std::move(*feed);
}

// Copies a file to a folder's file of the same name ("{}: {}" with the source on failure).
CommandResult copy_named(const fs::path& source, const fs::path& target,
                         fmt::format_string<std::string, std::string> failure_format) {
  // target is a full file path and may carry another name than the source, as when the engine is
  // copied to engine/godot.exe.
  if (std::error_code error = copy_file_over(source, target)) {
    return failure(fmt::format(failure_format, files::path_text(source), system_text(error)));
  }
  return korvex::ok();
}

// Copies the scenarios that a fresh install can play with its own routers, and adds each file name
// to staged for the progress message. Only .toml files directly in scenarios/ count, and one that
// doesn't load is passed over without stopping the build.
CommandResult stage_scenarios(const fs::path& repo, const fs::path& release, std::vector<std::string>& staged) {
  if (auto made = make_folder(release / "scenarios"); !made) return made;
  std::error_code error;
  fs::directory_iterator listing(repo / "scenarios", error);
  if (error) return failure(system_text(error));
  for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path path = it->path();
    if (path.extension() != ".toml") continue;
    auto scenario = korvex_core::scenario::load_scenario(path);
    if (!scenario) continue;
    bool own = true;
    for (const auto& block : scenario->block) {
      // The router is what stands before the first dot: "fake.screen" belongs to "fake". A use
      // without a dot names no router and doesn't rule the scenario out.
      const std::size_t dot = block.use.find('.');
      if (dot == std::string::npos) continue;
      own = own && listed(OWN_ROUTERS, std::string_view(block.use).substr(0, dot));
    }
    if (!own) continue;
    std::error_code copy_error;
    copy_error = copy_file_over(path, release / "scenarios" / path.filename());
    if (copy_error) return failure(system_text(copy_error));
    // A scenario's picture shares its name, so a.toml brings a.png along when there is one. Having
    // none is fine.
    fs::path picture = path;
    picture.replace_extension(".png");
    if (fs::exists(picture, copy_error)) {
      copy_error = copy_file_over(picture, release / "scenarios" / picture.filename());
      if (copy_error) return failure(system_text(copy_error));
    }
    staged.push_back(files::utf8_from_path(path.filename()));
  }
  return korvex::ok();
}

// A game router of the repository as its hub package, with the file name it
// is written under.
struct HubPackage {
  std::string file_name;
  korvex_content::content::Package package;
};

// Every router folder but the own and example ones, packaged in listing order.
// The file names are checked here, before anything is staged: a router's
// version names a file of OUT/hub-packages, so one that isn't a plain
// file-name part stops the build.
korvex::Result<std::vector<HubPackage>, std::string> package_game_routers(const fs::path& repo) {
  std::vector<HubPackage> made;
  std::error_code error;
  fs::directory_iterator listing(repo / "routers", error);
  if (error) return korvex::Err{system_text(error)};
  for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    // The name goes into file names and messages, so anything in it that isn't UTF-8 is replaced
    // first.
    const std::string name = korvex_base::utf8::lossy(files::utf8_from_path(it->path().filename()));
    if (listed(NEVER_PACKAGED, name)) continue;
    std::error_code manifest_error;
    // A folder without a router.toml isn't a router and is passed over, but one that has it and
    // can't be packaged stops the build.
    if (!fs::exists(it->path() / "router.toml", manifest_error)) continue;
    auto packaged = package_router_folder(it->path(), PACKAGE_AUTHOR);
    if (!packaged) return korvex::Err{std::move(packaged).error()};
    const std::string file_name = fmt::format("{}-{}.korvex", name, packaged->package.toml.package.version);
    // Called for its check alone; the joined path is dropped. Folder chess at version 1.2.0 gives
    // chess-1.2.0.korvex, while a version with a slash in it wouldn't name a file in hub-packages.
    if (auto plain = files::join_name("hub-packages", file_name); !plain) {
      return korvex::Err{fmt::format("routers/{}: {}", name, plain.error())};
    }
    made.push_back(HubPackage{file_name, std::move(packaged->package)});
  }
  return made;
}

// Runs the build from start to end. args begins after the word `build`, and the current folder
// must be the repository's, since the sources are found relative to it. Everything up to the
// compile step only reads, so a wrong argument, key, feed or router costs no build time. New
// checks that don't need the staged folder belong in that first part.
CommandResult build_release(Words args, std::ostream& out, const ReleaseOptions& options) {
  auto version = option(args, "--version");
  if (!version) return failure("release build needs --version V");
  // The version names OUT/stage/V, which is removed with everything in it.
  if (auto plain = files::join_name("stage", *version); !plain) return failure(plain.error());
  const std::string out_text = option(args, "--out").value_or("target/release-out");
  if (out_text.empty()) return failure("cannot make an empty path absolute");
  std::error_code error;
  // Made absolute so that the paths handed to the engine below mean the same whatever folder it
  // works in.
  const fs::path out_dir = fs::absolute(files::path_from_utf8(out_text), error);
  if (error) return failure(system_text(error));
  fs::path engine;
  if (auto given = option(args, "--godot")) {
    engine = files::path_from_utf8(*given);
  } else {
    // Without --godot the engine is looked for under the user's profile. If USERPROFILE isn't set
    // the path simply starts at /Tools, and the existence check below decides.
    engine = files::path_from_utf8(files::environment_value("USERPROFILE").value_or("") +
                                   "/Tools/Godot/Godot_v4.7.2-stable_win64.exe");
  }
  // Without --key this stays empty and the hub packages and the feed come out unsigned. A key that
  // is given but can't be read stops the build, so it never turns into an unsigned release.
  std::optional<publish::SigningKey> key;
  if (auto key_path = option(args, "--key")) {
    auto read = publish::read_key_file(files::path_from_utf8(*key_path));
    if (!read) return failure(read.error());
    key = std::move(*read);
  }
  const fs::path repo = fs::current_path(error);
  if (error) return failure(system_text(error));
  if (!fs::exists(repo / "godot" / "project.godot", error)) return failure("run this from Korvex's repository folder");
  if (!fs::exists(engine, error))
    return failure(fmt::format("no Godot at {} (pass --godot)", files::path_text(engine)));
  const fs::path feed_path = out_dir / publish::RELEASES_FILE;
  auto feed = current_feed(feed_path);
  if (!feed) return failure(feed.error());
  auto hub_packages = package_game_routers(repo);
  if (!hub_packages) return failure(hub_packages.error());

  const fs::path build = repo / "target" / "release";
  // With --skip-build the files already in target/release are used, and a missing one is reported
  // later with "(build first)".
  if (!flag(args, "--skip-build")) {
    out << "building Korvex's binaries (release)...\n";
    out.flush();
    std::vector<std::string> tool_args = {"build", "--release"};
    for (std::string_view package : BUILD_PACKAGES) {
      tool_args.emplace_back("-p");
      tool_args.emplace_back(package);
    }
    auto tool = korvex_platform::process::Child::start(BUILD_TOOL, tool_args);
    if (!tool) return failure(fmt::format("{}: {}", BUILD_TOOL, tool.error().text()));
    auto code = tool->wait();
    // A wait that fails and an exit code other than 0 both count as a failed build.
    if (!code || *code != 0) return failure(fmt::format("{} build --release failed", BUILD_TOOL));
  }

  const fs::path release = out_dir / "stage" / files::path_from_utf8(*version);
  // Clears what an earlier build of the same version staged, so that files which no longer belong
  // don't end up in the zip.
  fs::remove_all(release, error);
  if (auto made = make_folder(release); !made) return made;
  if (auto written = write_text(release / "version.txt", *version); !written) return written;
  if (auto made = make_folder(release / "engine"); !made) return made;
  if (auto copied = copy_named(engine, release / "engine" / "godot.exe", "{}: {}"); !copied) return copied;
  auto project_files = copy_tree(repo / "godot", release / "godot", project_skip);
  if (!project_files) return failure(project_files.error());
  // Written after the project tree, so this text, which points at ../bin, replaces any file of the
  // same name that came with the project.
  if (auto written = write_text(release / "godot" / "korvex.gdextension", gdextension_text()); !written) return written;
  // The engine's list of the project's extensions, as its own first scan
  // would write it: a headless import that finds an extension for the first
  // time crashes the engine while it quits (its documentation of the new
  // classes is still being built), so the import below must find it listed.
  if (auto made = make_folder(release / "godot" / ".godot"); !made) return made;
  if (auto written = write_text(release / "godot" / ".godot" / "extension_list.cfg", "res://korvex.gdextension\n");
      !written)
    return written;
  if (auto made = make_folder(release / "bin"); !made) return made;
  // The binaries come from the build folder, not the repository tree, so they are named one by
  // one; the rest of that folder doesn't ship.
  for (std::string_view binary : BINARIES) {
    std::error_code copy_error;
    copy_error = copy_file_over(build / binary, release / "bin" / binary);
    if (copy_error) return failure(fmt::format("{}: {} (build first)", binary, system_text(copy_error)));
  }
  for (std::string_view id : OWN_ROUTERS) {
    auto copied = copy_tree(repo / "routers" / id, release / "routers" / id, nullptr);
    if (!copied) return failure(copied.error());
  }
  std::vector<std::string> staged;
  if (auto done = stage_scenarios(repo, release, staged); !done) return done;
  for (const char* folder : {"kits/unreal/lua", "agent"}) {
    auto copied = copy_tree(repo / folder, release / folder, nullptr);
    if (!copied) return failure(copied.error());
  }
  for (const char* folder : {"sdk/c", "sdk/csharp"}) {
    if (auto made = make_folder(release / folder); !made) return made;
  }
  // The SDK files come from both the source tree and the build folder, so each is copied by its
  // full path. Their folders have to exist first, which is why the loop above makes them.
  const std::pair<fs::path, fs::path> sdk_files[] = {
      {repo / "korvex-guest-c/include/korvex_guest.h", release / "sdk/c/korvex_guest.h"},
      {build / "korvex_guest_c.dll.lib", release / "sdk/c/korvex_guest_c.dll.lib"},
      {repo / "sdks/csharp/KorvexGuest.cs", release / "sdk/csharp/KorvexGuest.cs"},
  };
  for (const auto& [from, to] : sdk_files) {
    if (auto copied = copy_named(from, to, "{}: {}"); !copied) return copied;
  }
  // The Fabric kit is optional: without a libs folder the release goes out without it. The lambda
  // picks out what to skip, here the source jars.
  if (fs::is_directory(repo / "kits/fabric/build/libs", error)) {
    auto copied = copy_tree(repo / "kits/fabric/build/libs", release / "kits/fabric/build/libs",
                            [](const fs::path& p) { return files::path_text(p).ends_with("-sources.jar"); });
    if (!copied) return failure(copied.error());
  }
  for (std::string_view document : DOCUMENTS) {
    const fs::path source = repo / "docs" / document;
    if (!fs::exists(source, error)) continue;
    if (auto made = make_folder(release / "docs"); !made) return made;
    std::error_code copy_error;
    copy_error = copy_file_over(source, release / "docs" / document);
    if (copy_error) return failure(system_text(copy_error));
  }
  for (const char* folder : {"docs/types", "docs/schemas"}) {
    auto copied = copy_tree(repo / folder, release / folder, nullptr);
    if (!copied) return failure(copied.error());
  }
  {
    std::error_code copy_error;
    copy_error = copy_file_over(repo / "THIRD-PARTY-NOTICES.md", release / "THIRD-PARTY-NOTICES.md");
    if (copy_error) return failure(system_text(copy_error));
  }
  // A caller may supply the metadata through options.metadata; the build tool is asked only when
  // that is empty. If there is no metadata the licence file is still written, with a note in place
  // of the list.
  const std::optional<std::string> metadata = options.metadata ? options.metadata() : build_tool_metadata();
  if (auto written =
          write_text(release / "THIRD-PARTY-LICENSES.txt", std::string(licenses_header()) + license_list(metadata));
      !written)
    return written;
  if (auto written = write_text(release / "README.txt", readme_text(*version)); !written) return written;
  std::string staged_names;
  for (const std::string& name : staged) staged_names += (staged_names.empty() ? "" : ", ") + name;
  out << fmt::format("staged {} project files, {} scenarios ({}) in {}\n", *project_files, staged.size(), staged_names,
                     files::path_text(release));
  out.flush();

  // The import and the smoke test use the staged copy of the engine, so what gets tried is the
  // file that ships and not the one --godot named.
  const fs::path release_engine = release / "engine" / "godot.exe";
  {
    const std::vector<std::string> import_args = {"--headless", "--path", files::path_text(release / "godot"),
                                                  "--import"};
    std::string importer = files::path_text(release_engine);
    // The variable swaps the engine for the import step alone; the smoke test still runs the
    // release's own. Set to an empty string it counts as unset. The message keeps the swap visible
    // in the build's output.
    if (auto stand_in = files::environment_value(IMPORT_ENGINE_VARIABLE); stand_in && !stand_in->empty()) {
      importer = *stand_in;
      out << fmt::format("importing with {} in place of the release's engine ({})\n", importer, IMPORT_ENGINE_VARIABLE);
      out.flush();
    }
    auto import = korvex_platform::process::Child::start(importer, import_args);
    if (!import) return failure(import.error().text());
    auto code = import->wait();
    if (!code || *code != 0) return failure("importing the release's resources failed");
  }
  // The smoke test needs the imported resources, so it comes after the import. It comes before the
  // zip so that a release that fails it gets no archive, installer or feed entry.
  if (!flag(args, "--skip-smoke")) {
    if (auto smoked = smoke_test(release_engine, release, out, options.smoke); !smoked) return smoked;
  }

  if (auto made = make_folder(out_dir); !made) return made;
  const std::string zip_name = fmt::format("Korvex-{}.zip", *version);
  const std::string setup_name = fmt::format("Korvex-Setup-{}.exe", *version);
  const fs::path zip_path = out_dir / files::path_from_utf8(zip_name);
  if (auto zipped = zip_folder(release, zip_path); !zipped) return failure(zipped.error());
  // Read back into memory because the same bytes serve three times: as the installer's payload,
  // for the feed's digest and for its size.
  auto zip = files::read_whole(zip_path);
  if (!zip) return failure(zip.error());
  auto launcher = files::read_whole(build / "Korvex.exe");
  if (!launcher) return failure(fmt::format("Korvex.exe: {} (build first)", launcher.error()));
  // The installer is the launcher's bytes, the zip, the zip's length in 8 bytes and the marker.
  // With the marker and length at the end, a reader can start from the end of the file and step
  // back to the zip without knowing how long the launcher is. A change to this order has to be
  // matched by whatever unpacks it.
  std::string installer = std::move(*launcher);
  installer += *zip;
  const std::uint64_t length = zip->size();
  // Lowest byte first and always 8 bytes, whatever the size of the zip: a length of 0x0102 is
  // written as 02 01 and six zeros.
  for (int i = 0; i < 8; ++i) installer.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  installer += INSTALLER_MARKER;
  const fs::path setup_path = out_dir / files::path_from_utf8(setup_name);
  if (auto written = write_text(setup_path, installer); !written) return written;

  // The hub packages, made before anything was staged, are signed and written now.
  if (auto made = make_folder(out_dir / "hub-packages"); !made) return made;
  for (HubPackage& hub : *hub_packages) {
    // Signing works on the package in memory, so it has to come before the write. Without a key
    // the package is written all the same, and the message says that it is unsigned.
    if (key) korvex_content::content::sign_package(hub.package, *key);
    const fs::path path = out_dir / "hub-packages" / hub.file_name;
    if (auto written = korvex_content::content::write_package(hub.package, path); !written) {
      return failure(written.error());
    }
    out << fmt::format("router package {} ({})\n", files::path_text(path),
                       key ? "signed" : "unsigned: sign before publishing");
  }

  publish::Releases updated = std::move(*feed);
  // Building a version again replaces its entry, where appending alone would list the version
  // twice. The other releases keep their order and the new entry goes to the end.
  std::erase_if(updated.release, [&](const publish::Release& r) { return r.version == *version; });
  // The digest and size are taken from the bytes that also went into the installer, so the entry
  // describes exactly the zip that was read back above.
  updated.release.push_back(publish::Release{*version, zip_name, korvex_content::sha256_hex(*zip), zip->size(),
                                             option(args, "--notes").value_or(""), setup_name});
  // Raised on each build, also when a version is only rebuilt, so a feed at 4 becomes 5.
  // current_feed has already ruled out the value at which this would wrap.
  ++updated.sequence;
  // The text is made once and the same string is both written and signed. A signature covers exact
  // bytes, so signing a second rendering would hold only if that came out identical.
  const std::string feed_text = publish::releases_text(updated);
  if (auto written = write_text(feed_path, feed_text); !written) return written;
  if (key) {
    // The suffix is appended to the whole name, giving releases.toml.sig; replace_extension would
    // give releases.sig. sign_feed builds its name the same way.
    fs::path signature = feed_path;
    signature += ".sig";
    if (auto written = write_text(signature, publish::sign_bytes(*key, feed_text)); !written) return written;
  }
  out << fmt::format("release {}: {} ({} MB), {} ({} MB), releases.toml {}\n", *version, zip_name, megabytes(zip_path),
                     setup_name, megabytes(setup_path), key ? "signed" : "unsigned (korvex-cli release sign)");
  out << fmt::format(
      "upload the contents of {} to the download host; players' update address is <host>/releases.toml\n",
      files::path_text(out_dir));
  return korvex::ok();
}

// Signs a feed in place, leaving the feed itself untouched. Here args still begins with the word
// `sign`, so args[1] is the feed's path, and it has to come straight after that word, before
// --key.
CommandResult sign_feed(Words args, std::ostream& out) {
  if (args.size() < 2) return failure("expected RELEASES.toml");
  const fs::path feed_path = files::path_from_utf8(args[1]);
  auto key_path = option(args, "--key");
  if (!key_path) return failure("release sign needs --key");
  auto key = publish::read_key_file(files::path_from_utf8(*key_path));
  if (!key) return failure(key.error());
  auto text = read_feed_text(feed_path);
  if (!text) return failure(std::move(text).error());
  // Parsed only as a check, so that a file that isn't a feed gets no signature; the result is
  // dropped. What gets signed is the text as read, spacing and comments included, so any later
  // edit to the feed calls for signing it again.
  if (auto feed = publish::parse_releases(*text); !feed) {
    return failure(fmt::format("{}: {}", files::path_text(feed_path), feed.error().render()));
  }
  fs::path signature = feed_path;
  signature += ".sig";
  if (auto written = write_text(signature, publish::sign_bytes(*key, *text)); !written) return written;
  out << fmt::format("signed {} -> {}\n", files::path_text(feed_path), files::path_text(signature));
  return korvex::ok();
}

}  // namespace

// build is given the words after its own name, while sign gets them all and counts from there. No
// words, or an unknown one, gives a failure that carries the usage text.
CommandResult run_release_command(Words args, std::ostream& out, const ReleaseOptions& options) {
  if (!args.empty() && args[0] == "build") return build_release(args.subspan(1), out, options);
  if (!args.empty() && args[0] == "sign") return sign_feed(args, out);
  return failure(fmt::format("expected `release build` or `release sign`\n{}", USAGE));
}

}  // namespace korvex_cli
