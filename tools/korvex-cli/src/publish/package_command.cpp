// `package info`, `check`, `sign` and `router`, and the publish check they
// share. A package is read whole and checked (its signature included) before
// anything is printed; `sign` and `router` write the package file whole, so a
// failed write leaves the file that stood there as it was.
#include "korvex/cli/publish/package_command.hpp"

#include <chrono>

#include "korvex/cli/publish/keys_command.hpp"
#include "korvex/cli/publish/official_key.hpp"
#include "korvex/cli/where.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/content/review.hpp"
#include "korvex/content/publish/feed_store.hpp"
#include "korvex/content/publish/scan.hpp"
#include "korvex/content/publish/short_texts.hpp"
#include "korvex/core/setup/my_games.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/setup/placeholders.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/steam.hpp"
#include "publish/publish_words.hpp"

namespace korvex_cli {

namespace {

namespace content = korvex_content::content;
namespace publish = korvex_content::publish;
namespace files = korvex_platform::files;
namespace games = korvex_core::games;
namespace setup = korvex_core::setup;
using korvex_records::format;

constexpr std::string_view SUMMARY_LINE = "{} {} ({}), {}\n";
constexpr std::string_view TRUST_LINE = "trust: {}\n";
constexpr std::string_view SIGNED_BY_LINE = "signed by {}\n";
constexpr std::string_view PROGRAM_FILES_LINE = "program files: {}\n";
constexpr std::string_view FILE_LINE = "  {}\n";
constexpr std::string_view COMPARED_LINE =
    "compared with {} files in {} game folders ({:.1f} s; {} files Korvex's setup put there left out)\n";
constexpr std::string_view FAIL_LINE = "FAIL {}\n";
constexpr std::string_view PROGRAM_FILES_FAIL = "FAIL program files ({}) need an official or verified author\n";
constexpr std::string_view PASS_LINE = "PASS: it can be shared\n";
constexpr std::string_view SIGNED_LINE = "signed {} as {} (key {})\n";
constexpr std::string_view NOTE_LINE = "note {}\n";
constexpr std::string_view WROTE_LINE = "wrote {} ({}), signed by {}\n";
constexpr std::string_view WARNING_LINE = "warning: {}\n";
constexpr std::string_view SIGNED_ANYWAY =
    "warning: it can't be shared as it is (`korvex-cli package check` and hubs refuse it); it is signed all the same\n";
constexpr std::string_view CONFORMANCE_WARNING = "warning: {}; until then `korvex-cli hub add` refuses the package\n";

// The separator goes in front of a name once text holds something, so a.dll and b.exe give "a.dll,
// b.exe", one name stands alone and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The result may be empty; trust_here hands it on to package_trust as it is, so a package can be
// judged without a feed.
std::optional<publish::Feed> this_pcs_feed() { return publish::read_feed(publish::feed_dir(), official_feed_keys()); }

publish::Trust trust_here(const content::Package& package, const std::optional<publish::Feed>& feed) {
  return content::package_trust(package, feed, official_key());
}

// The index of the files of the games on this PC, its line printed.
publish::GameFileIndex games_index(std::ostream& out) {
  // The clock starts before the routers and games are looked up, so the printed time covers
  // finding the folders as well as indexing their files.
  const auto started = std::chrono::steady_clock::now();
  auto registry = korvex_core::registry::load_installed_routers("routers");
  // A registry that fails to load doesn't stop the check: its error is dropped and the search goes
  // on with an empty registry, next to the Steam games found below.
  const korvex_core::registry::RouterRegistry routers =
      registry ? std::move(*registry) : korvex_core::registry::RouterRegistry{};
  std::vector<games::SteamGame> steam;
  if (auto folder = korvex_platform::steam_folder()) steam = games::steam_games(files::path_from_utf8(*folder));
  const korvex_core::setup::ProgramFolders program = tool_folders();
  const auto expand = [program](std::string_view text) {
    return korvex_core::setup::expand_program_folders(program, text);
  };
  const std::vector<setup::MyGame> found = setup::my_games(routers, steam, program, expand);
  const auto folders = publish::share_folders(found, steam);
  const auto made = publish::setup_made_paths(routers, found, program);
  const std::size_t folder_count = folders.size();
  publish::GameFileIndex index = publish::GameFileIndex::build(folders, made);
  // duration<float> counts in seconds, so the clock's own ticks are converted here: 1500
  // milliseconds become 1.5.
  const std::chrono::duration<float> took = std::chrono::steady_clock::now() - started;
  out << format(COMPARED_LINE, index.file_count(), folder_count, took.count(), index.left_out());
  return index;
}

// Word 0 is the sub-command, so the file stands at word 1. On success args has at least two words,
// which run_sign relies on when it uses args[1] directly.
korvex::Result<content::Package, std::string> read_package_word(Words args) {
  auto file = publish_words::word_at(args, 1);
  if (!file) return korvex::Err{std::string(EXPECTED_PACKAGE_FILE)};
  return content::read_package_files(files::path_from_utf8(*file));
}

CommandResult run_info(Words args, std::ostream& out) {
  auto package = read_package_word(args);
  if (!package) return failure(std::move(package).error());
  const auto feed = this_pcs_feed();
  const content::PackageInfo& info = package->toml.package;
  out << format(SUMMARY_LINE, info.name, info.version, info.id, content::item_counts(*package));
  const publish::Trust trust = trust_here(*package, feed);
  out << format(TRUST_LINE, publish::trust_text(trust));
  // The name shown is the one a trusted source gives for the key, never one
  // that only the unsigned part of signature.toml claims.
  if (package->signature) out << format(SIGNED_BY_LINE, publish::signer_text(trust, package->signature->key));
  if (auto programs = content::program_files(*package); !programs.empty()) {
    out << format(PROGRAM_FILES_LINE, joined(programs));
  }
  for (const content::DigestEntry& entry : content::digest_entries(*package)) out << format(FILE_LINE, entry.name);
  return korvex::ok();
}

// A failed check doesn't end the command at once: the content problems and the program files rule
// are both reported first, and then the result turns into CANT_BE_SHARED.
CommandResult run_check(Words args, std::ostream& out) {
  auto package = read_package_word(args);
  if (!package) return failure(std::move(package).error());
  bool compare = true;
  // Once one word equals --no-games, compare stays false: for check, a file name and --no-games it
  // goes true, true, false.
  for (const std::string& word : args) compare = compare && word != "--no-games";
  const publish::Trust trust = trust_here(*package, this_pcs_feed());
  out << format(TRUST_LINE, publish::trust_text(trust));
  bool clean = run_publish_check(*package, compare, out);
  const auto programs = content::program_files(*package);
  // Program files are refused for an unsigned package and for a community signer; the other trust
  // levels pass this rule, and so does a package without program files.
  if (!programs.empty() &&
      (trust.level == publish::TrustLevel::unsigned_package || trust.level == publish::TrustLevel::community)) {
    out << format(PROGRAM_FILES_FAIL, joined(programs));
    clean = false;
  }
  if (!clean) return failure(std::string(CANT_BE_SHARED));
  out << PASS_LINE;
  return korvex::ok();
}

CommandResult run_sign(Words args, std::ostream& out) {
  auto package = read_package_word(args);
  if (!package) return failure(std::move(package).error());
  // Without --key this takes the user's own key, which may be made and announced on the spot,
  // before the package is scanned.
  auto key = signing_key_from_args(args, out);
  if (!key) return failure(std::move(key).error());
  // Signing vouches for what the package holds: what the publish check would
  // refuse (games on this PC aside) is said before the signature is made.
  const auto problems = publish_problems(*package, publish::GameFileIndex{});
  // The problems are warnings here and don't stop the signing, unlike in run_router, where they
  // end the command.
  for (const publish::PublishProblem& problem : problems) out << format(WARNING_LINE, problem.text());
  if (!problems.empty()) out << SIGNED_ANYWAY;
  // Changes the package in memory; the write below then puts it back at the path it was read from.
  content::sign_package(*package, *key);
  // Written whole: a failure leaves the file as it was.
  if (auto written = content::write_package(*package, files::path_from_utf8(args[1])); !written) {
    return failure(written.error());
  }
  out << format(SIGNED_LINE, args[1], key->name, publish::short_key_text(publish::public_key_text(*key)));
  return korvex::ok();
}

CommandResult run_router(Words args, std::ostream& out) {
  auto folder = publish_words::word_at(args, 1);
  if (!folder) return failure(std::string(EXPECTED_ROUTER_FOLDER));
  // Two layers: the outer result is an error when --out is the last word, the inner optional is
  // empty when --out isn't there. Both are checked before **file is read.
  auto file = publish_words::option_value(args, "--out", publish_words::OUT_NEEDS_FILE);
  if (!file) return failure(std::move(file).error());
  if (!*file) return failure(std::string(PACKAGE_ROUTER_NEEDS_OUT));
  // The folder and --out are checked before this, so a command without them fails before an own
  // key could be made. The key in turn comes before the packaging, because its name becomes the
  // author in package.toml.
  auto key = signing_key_from_args(args, out);
  if (!key) return failure(std::move(key).error());
  auto made = package_router_folder(files::path_from_utf8(*folder), key->name);
  if (!made) return failure(std::move(made).error());
  for (const std::string& note : made->notes) out << format(NOTE_LINE, note);
  // conformance.toml says publishing needs a passing, current report: a
  // router without one is packaged, with a word that hubs refuse it.
  // The advice names the folder packaged, as it was typed.
  for (const std::string& problem : conformance_problems(made->package, *folder)) {
    out << format(CONFORMANCE_WARNING, problem);
  }
  // Compares with the games on this PC without looking for --no-games. A problem ends the command
  // before the signature and the write, so no package file is made.
  if (!run_publish_check(made->package, true, out)) return failure(std::string(CANT_BE_SHARED));
  content::sign_package(made->package, *key);
  if (auto written = content::write_package(made->package, files::path_from_utf8(**file)); !written) {
    return failure(written.error());
  }
  out << format(WROTE_LINE, **file, content::item_counts(made->package), key->name);
  return korvex::ok();
}

}  // namespace

// Works on the list digest_entries gives, the same one run_info prints. Nothing is printed here,
// so run_sign can word the problems as warnings and run_publish_check as failures.
std::vector<publish::PublishProblem> publish_problems(const content::Package& package,
                                                      const publish::GameFileIndex& index) {
  const auto entries = content::digest_entries(package);
  std::vector<publish::FileEntry> scanned;
  scanned.reserve(entries.size());
  for (const content::DigestEntry& entry : entries) scanned.push_back({entry.name, entry.bytes});
  return publish::scan_package_files(scanned, index);
}

// With compare_with_games false the index is empty and the line about compared files isn't
// printed. True means no problem was found; the callers turn false into CANT_BE_SHARED.
bool run_publish_check(const content::Package& package, bool compare_with_games, std::ostream& out) {
  const publish::GameFileIndex index = compare_with_games ? games_index(out) : publish::GameFileIndex{};
  const auto problems = publish_problems(package, index);
  for (const publish::PublishProblem& problem : problems) out << format(FAIL_LINE, problem.text());
  return problems.empty();
}

// The words are passed on whole, so the handlers find the sub-command at 0 and their file or
// folder at 1. No words, or an unknown first word, fall through to the usage text.
CommandResult run_package_command(Words args, std::ostream& out) {
  if (!args.empty()) {
    if (args[0] == "info") return run_info(args, out);
    if (args[0] == "check") return run_check(args, out);
    if (args[0] == "sign") return run_sign(args, out);
    if (args[0] == "router") return run_router(args, out);
  }
  return failure(publish_words::with_usage(EXPECTED_PACKAGE_COMMAND));
}

}  // namespace korvex_cli
