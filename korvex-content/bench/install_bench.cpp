// Speed of installing and removing packages beside the bare file operations
// they rest on, measured in the same run on the same files: installing a
// package of 5,000 files (200 MB) in 50 folders beside making the folders and
// writing the same files with a bare loop (alone, and with the one flush of
// the volume an install makes before its record), updating it to a version
// of the same files beside a bare loop that moves each file aside, writes it
// anew and deletes the old copy (alone, and with each old copy read and
// hashed before it goes, as the update checks it still holds what was set
// aside), removing it beside deleting the files and then their emptied
// folders (both shown, and the files alone), and reviewing a package against
// 50 candidate package files beside reading installed.toml and the routers
// that the review reads too. An install and a removal are transactions
// (journaled, every path walked without following links); the install
// should cost at most 1.5 times the bare writes, the removal at most 2 times
// the bare deletes. Each piece starts with the disk written back, so none
// pays for another's writing.
//
//   build/release/korvex-content/install_bench
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "korvex/content/content/install.hpp"
#include "korvex/content/content/review.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/timing.hpp"

namespace {

namespace content = korvex_content::content;
namespace fs = std::filesystem;
using Members = std::map<std::string, std::string>;

constexpr int FILES = 5000;
constexpr std::size_t FILE_SIZE = 40 * 1000;  // 5,000 of them: 200 MB
constexpr int FOLDERS = 50;
constexpr int CANDIDATES = 50;

content::ContentDirs dirs_in(const fs::path& root) {
  content::ContentDirs dirs{.routers = root / "routers",
                            .scenarios = root / "scenarios",
                            .addons = root / "addons",
                            .devices = root / "devices",
                            .record = root / "packages" / "installed.toml",
                            .feed = std::nullopt};
  for (const fs::path& folder : {dirs.routers, dirs.scenarios, dirs.addons, dirs.devices}) {
    fs::create_directories(folder);
  }
  return dirs;
}

// Bytes that differ from file to file, so that no layer can share them.
std::string file_bytes(int index) {
  std::string bytes(FILE_SIZE, '\0');
  std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(index) * 2654435761u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return bytes;
}

content::Package package_of(Members members, const std::string& id, const std::string& version = "1") {
  members.emplace("package.toml",
                  "[package]\nid = \"" + id + "\"\nname = \"" + id + "\"\nversion = \"" + version + "\"\n");
  auto package = content::parse_package(std::move(members));
  if (!package) {
    std::fprintf(stderr, "package: %s\n", package.error().c_str());
    std::exit(1);
  }
  return std::move(*package);
}

// 5,000 files in 50 addons of 100 files each (version 2: the same files).
content::Package big_package(const std::string& version = "1") {
  Members members;
  for (int i = 0; i < FILES; ++i) {
    const int folder = i % FOLDERS;
    const std::string name = i < FOLDERS ? "init.lua" : "file" + std::to_string(i) + ".dat";
    members.emplace("addons/addon" + std::to_string(folder) + "/" + name, file_bytes(i));
  }
  return package_of(std::move(members), "big", version);
}

std::string router_text(const std::string& id) {
  return "[router]\nid = \"" + id + "\"\nname = \"" + id + "\"\nversion = \"1\"\n" +
         "units = { length = \"m\", up_axis = \"y\" }\n[[block]]\nid = \"" + id +
         ".w\"\nname = \"W\"\nkind = " + "\"world\"\n";
}

}  // namespace

int main() {
  const fs::path root = korvex_testing::scratch_folder("install-bench");
  const content::Package package = big_package();

  // The same files with a bare loop: folders made, each file written.
  std::vector<std::pair<fs::path, const std::string*>> targets;
  const fs::path bare_root = root / "bare";
  for (const auto& item : package.items) {
    for (const auto& [name, bytes] : item.files) targets.emplace_back(bare_root / item.id / name, &bytes);
  }
  const auto bare_write = [&] {
    for (const auto& [path, bytes] : targets) {
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    }
  };
  // The same, and the one flush of the volume an install makes before its
  // record (the files on disk before they count).
  const auto bare_write_flushed = [&] {
    bare_write();
    auto folder = korvex_platform::files::ConfinedFolder::open_root(bare_root);
    if (folder) (void)folder->flush_volume();
  };
  // An update's bare work: each file moved aside, written anew and the old
  // copy deleted; and the same with each old copy read and hashed first.
  const auto bare_update = [&](bool check) {
    for (const auto& [path, bytes] : targets) {
      fs::path aside = path;
      aside += ".old";
      fs::rename(path, aside);
      std::ofstream(path, std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
      if (check) {
        std::ifstream copy(aside, std::ios::binary);
        const std::string held(std::istreambuf_iterator<char>(copy), {});
        if (content::file_digest(held) != content::file_digest(*bytes)) std::fprintf(stderr, "a copy changed\n");
      }
      fs::remove(aside);
    }
  };
  std::vector<fs::path> bare_folders;
  for (const auto& [path, bytes] : targets) {
    if (bare_folders.empty() || bare_folders.back() != path.parent_path()) bare_folders.push_back(path.parent_path());
  }
  double file_deletes = 1e30;
  const auto bare_delete = [&] {
    file_deletes = std::min(file_deletes, korvex_testing::best_seconds(1, [&] {
                              for (const auto& [path, bytes] : targets) fs::remove(path);
                            }));
    for (const fs::path& folder : bare_folders) fs::remove(folder);
  };

  const content::ContentDirs dirs = dirs_in(root / "pc");
  const auto install = [&] {
    content::MessageLines lines;
    auto installed = content::install_items(package, "big.korvex", dirs, lines);
    if (!installed) std::fprintf(stderr, "install: %s\n", installed.error().c_str());
  };
  const auto remove = [&] {
    auto removed = content::uninstall("big", dirs);
    if (!removed) std::fprintf(stderr, "remove: %s\n", removed.error().c_str());
  };

  const content::Package second = big_package("2");
  const auto update = [&] {
    content::MessageLines lines;
    auto updated = content::install_items(second, "big-2.korvex", dirs, lines);
    if (!updated) std::fprintf(stderr, "update: %s\n", updated.error().c_str());
  };

  double bare_writes = 1e30, bare_flushed = 1e30, installs = 1e30, bare_updates = 1e30, bare_checked = 1e30,
         updates = 1e30, bare_deletes = 1e30, removals = 1e30;
  for (int round = 0; round < 5; ++round) {
    korvex_testing::write_back_files();
    bare_writes = std::min(bare_writes, korvex_testing::best_seconds(1, bare_write));
    korvex_testing::write_back_files();
    bare_updates = std::min(bare_updates, korvex_testing::best_seconds(1, [&] { bare_update(false); }));
    korvex_testing::write_back_files();
    bare_checked = std::min(bare_checked, korvex_testing::best_seconds(1, [&] { bare_update(true); }));
    korvex_testing::write_back_files();
    bare_deletes = std::min(bare_deletes, korvex_testing::best_seconds(1, bare_delete));
    korvex_testing::write_back_files();
    bare_flushed = std::min(bare_flushed, korvex_testing::best_seconds(1, bare_write_flushed));
    korvex_testing::write_back_files();
    bare_delete();
    korvex_testing::write_back_files();
    installs = std::min(installs, korvex_testing::best_seconds(1, install));
    korvex_testing::write_back_files();
    updates = std::min(updates, korvex_testing::best_seconds(1, update));
    korvex_testing::write_back_files();
    removals = std::min(removals, korvex_testing::best_seconds(1, remove));
  }
  std::printf(
      "install of %d files (%.0f MB): %.3f s; bare writes %.3f s (ratio %.2f), with one flush of the volume %.3f s "
      "(ratio %.2f)\n",
      FILES, FILES * double(FILE_SIZE) / 1e6, installs, bare_writes, installs / bare_writes, bare_flushed,
      installs / bare_flushed);
  std::printf(
      "update to the same files: %.3f s; bare moves aside, writes and deletes %.3f s (ratio %.2f); the same with "
      "each old copy read and hashed before it goes %.3f s (the check: +%.0f%%)\n",
      updates, bare_updates, updates / bare_updates, bare_checked, 100.0 * (bare_checked / bare_updates - 1.0));
  std::printf(
      "removal of the same: %.3f s; bare deletes of the files and their folders %.3f s (the files alone %.3f s); "
      "ratio %.2f\n",
      removals, bare_deletes, file_deletes, removals / bare_deletes);

  // A package whose scenario needs a router from each of 50 candidates.
  const content::ContentDirs review_dirs = dirs_in(root / "review");
  std::vector<content::CandidatePackage> candidates;
  std::string scenario = "[scenario]\nname = \"S\"\n";
  for (int c = 0; c < CANDIDATES; ++c) {
    const std::string id = "game" + std::to_string(c);
    scenario += "[[block]]\nuse = \"" + id + ".w\"\n";
    candidates.push_back({std::string(content::FILES_ON_THIS_PC), id + ".korvex",
                          package_of({{"routers/" + id + "/router.toml", router_text(id)},
                                      {"routers/" + id + "/notes.md", std::string(4000, 'n')}},
                                     id)});
  }
  const content::Package reviewed = package_of({{"scenarios/s.toml", scenario}}, "scenario");
  const auto [reads, reviews] = korvex_testing::best_seconds_in_turns(
      20,
      [&] {
        (void)content::read_installed(review_dirs.record);
        (void)content::installed_routers_or_empty(review_dirs);
      },
      [&] {
        const auto review = content::review_package(reviewed, review_dirs, candidates, {});
        if (review.first.size() != CANDIDATES) std::fprintf(stderr, "review: %zu first\n", review.first.size());
      });
  std::printf("review against %d candidates: %.3f ms; reading installed.toml and the routers %.3f ms\n", CANDIDATES,
              reviews * 1e3, reads * 1e3);

  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
