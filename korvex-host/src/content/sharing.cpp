// Sharing a scenario: the package built, every file checked against the game
// files of this PC and for secrets, the key found or made, then signed and
// written whole, never over a device, a pipe or a socket at its path.
#include "korvex/host/content/sharing.hpp"

#include <utility>

#include "korvex/content/content/package_write.hpp"
#include "korvex/content/content/scenario_package.hpp"
#include "korvex/content/publish/game_files.hpp"
#include "korvex/content/publish/key_file.hpp"
#include "korvex/content/publish/scan.hpp"
#include "korvex/host/sessions/games.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/text_file.hpp"

namespace korvex_host::content {

namespace fs = std::filesystem;
namespace kc = korvex_content::content;
namespace publish = korvex_content::publish;
namespace files = korvex_platform::files;
using korvex_records::format;

namespace {

constexpr std::string_view CANT_BE_SHARED = "it can't be shared: {}";
constexpr std::string_view PROBLEM_SEPARATOR = "; ";
constexpr std::string_view DEFAULT_SIGNER = "Player";
constexpr std::string_view LOGIN_NAME_VARIABLE = "USERNAME";

// The folders of game files and the paths setup put there, for the check
// before sharing.
std::pair<std::vector<fs::path>, publish::SetupMadePaths> game_folders(const ContentPlaces& places,
                                                                       const kc::ContentDirs& dirs) {
  if (places.game_folders) {
    std::vector<fs::path> folders;
    for (const std::string& text : *places.game_folders) folders.push_back(files::path_from_utf8(text));
    return {std::move(folders), {}};
  }
  const std::string routers_dir = files::path_text(dirs.routers);
  const auto where = sessions::game_locations(routers_dir, "");
  const auto registry = kc::installed_routers_or_empty(dirs);
  const auto games = sessions::detect_games(registry, where);
  return {publish::share_folders(games, where.steam_games), publish::setup_made_paths(registry, games, where.program)};
}

// The problems of the files that may not be shared, as one sentence; empty
// when there are none.
std::string unshareable(const kc::Package& package, const publish::GameFileIndex& index) {
  const std::vector<kc::DigestEntry> entries = kc::digest_entries(package);
  std::vector<publish::FileEntry> files_of;
  files_of.reserve(entries.size());
  for (const kc::DigestEntry& entry : entries) files_of.push_back({entry.name, entry.bytes});
  std::string joined;
  for (const publish::PublishProblem& problem : publish::scan_package_files(files_of, index)) {
    if (!joined.empty()) joined += PROBLEM_SEPARATOR;
    joined += problem.text();
  }
  return joined;
}

std::string signer_name(const std::string& author) {
  if (!author.empty()) return author;
  if (auto login = files::environment(LOGIN_NAME_VARIABLE)) return *login;
  return std::string(DEFAULT_SIGNER);
}

}  // namespace

korvex::Result<void, std::string> save_scenario(const fs::path& scenario, const fs::path& out,
                                                const ContentPlaces& places, const std::string& author,
                                                const fs::path& thumbnail) {
  // Refused before anything is made (a key among them) where the package could never be written.
  if (files::is_special_file(out)) return korvex::Err{files::path_error(out, files::NOT_WRITTEN_OVER)};
  std::optional<std::string> cover;
  if (!thumbnail.empty()) {
    // Read as any file that is packed: a plain file, not a link or a device, within a package's size.
    std::uint64_t room = kc::PACKAGE_SIZE_CAP;
    if (auto bytes = kc::read_packed_file(thumbnail, room)) cover = std::move(*bytes);
  }
  const kc::ContentDirs dirs = content_dirs_of(places);
  auto package = kc::package_scenario(scenario, dirs, author, std::move(cover));
  if (!package) return korvex::Err{std::move(package).error()};

  auto [folders, made] = game_folders(places, dirs);
  const publish::GameFileIndex index = publish::GameFileIndex::build(std::move(folders), made);
  if (std::string problems = unshareable(*package, index); !problems.empty()) {
    return korvex::Err{format(CANT_BE_SHARED, problems)};
  }

  const std::string name = signer_name(author);
  auto key = places.keys_dir.empty() ? publish::my_key(name)
                                     : publish::my_key_in(files::path_from_utf8(places.keys_dir), name);
  if (!key) return korvex::Err{std::move(key).error()};
  kc::sign_package(*package, *key);
  if (auto written = kc::write_package(*package, out); !written) return korvex::Err{std::move(written).error()};
  return korvex::ok();
}

}  // namespace korvex_host::content
