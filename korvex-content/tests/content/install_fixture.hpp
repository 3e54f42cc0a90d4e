// What the install, review, removal and rollback tests share: a PC of their
// own (a folder per item kind and installed.toml below one scratch folder),
// packages made from members, router manifests and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "korvex/content/content/installed_packages.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_content::testing {

namespace fs = std::filesystem;
using Members = std::map<std::string, std::string>;

struct Pc {
  fs::path root;
  content::ContentDirs dirs;

  explicit Pc(const std::string& name) : root(korvex_testing::scratch_folder(name)) {
    dirs.routers = root / "routers";
    dirs.scenarios = root / "scenarios";
    dirs.addons = root / "addons";
    dirs.devices = root / "devices";
    dirs.record = root / "packages" / "installed.toml";
    for (const fs::path& folder : {dirs.routers, dirs.scenarios, dirs.addons, dirs.devices}) {
      fs::create_directories(folder);
    }
  }
  ~Pc() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::vector<content::Installed> entries() const { return content::read_installed(dirs.record); }
};

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A path as a TOML basic string, as Korvex's journals write it.
inline std::string toml_quoted(const fs::path& path) {
  std::string text = "\"";
  for (char c : korvex_platform::files::path_text(path)) {
    if (c == '\\' || c == '"') text += '\\';
    text += c;
  }
  return text + "\"";
}

// The journal of an operation on the PC's installed.toml, and an install's
// tally of the changes it made beside it.
inline fs::path journal_of(const Pc& pc) {
  return korvex_platform::files::path_from_utf8(korvex_platform::files::path_text(pc.dirs.record) + ".journal");
}
inline fs::path tally_of(const Pc& pc) {
  return korvex_platform::files::path_from_utf8(korvex_platform::files::path_text(journal_of(pc)) + ".made");
}

inline std::string router_toml(const std::string& id, const std::string& version = "1",
                               const std::string& name = "Farm game", bool builtin = false) {
  return "[router]\nid = \"" + id + "\"\nname = \"" + name + "\"\nversion = \"" + version +
         "\"\nunits = { length = \"m\", up_axis = \"y\" }\n" + (builtin ? "link = { protocol = \"builtin\" }\n" : "") +
         "[[block]]\nid = \"" + id + ".w\"\nname = \"W\"\nkind = \"world\"\n";
}

inline std::string package_toml(const std::string& id, const std::string& version = "1", const std::string& name = "") {
  return "[package]\nid = \"" + id + "\"\nname = \"" + (name.empty() ? id : name) + "\"\nversion = \"" + version +
         "\"\n";
}

// A package of the members; package.toml is made from the id and version
// unless the members hold one.
inline content::Package make_package(Members members, const std::string& id = "pack", const std::string& version = "1",
                                     const std::string& name = "") {
  members.try_emplace("package.toml", package_toml(id, version, name));
  auto package = content::parse_package(std::move(members));
  EXPECT_TRUE(package) << package.error();
  return package ? std::move(*package) : content::Package{};
}

// The package written as a file under the PC's folder.
inline fs::path package_file(const Pc& pc, const content::Package& package, const std::string& name) {
  const fs::path path = pc.root / "downloads" / name;
  auto written = content::write_package(package, path);
  EXPECT_TRUE(written) << written.error();
  return path;
}

}  // namespace korvex_content::testing
