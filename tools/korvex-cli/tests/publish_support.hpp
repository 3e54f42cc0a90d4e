// What the publishing tests (`keys`, `package`, `hub`, `feed`) share: a
// scratch folder made current with a user data folder of its own, key files,
// router folders and the key the tests' build of the tool takes as official.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "korvex/content/content/package.hpp"
#include "korvex/content/content/package_toml.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/publish/key_file.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/tooling/conformance/report.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/loopback_server.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "test_signer.hpp"

namespace korvex_cli::publish_test {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace publish = korvex_content::publish;

// The seed of the key whose public half the tests' build takes as official
// (KORVEX_TEST_OFFICIAL_KEY).
inline constexpr std::uint8_t OFFICIAL_SEED = 0x4b;

inline publish::SigningKey official_test_key() {
  return korvex_content::testing::test_key(OFFICIAL_SEED, "Hub Keeper");
}

// A scratch folder made current, with LOCALAPPDATA (the user data folder)
// below it and USERNAME set or unset; all given back at the end.
class Place {
 public:
  explicit Place(const std::string& name, std::optional<std::string> user = "Ada")
      : root_(korvex_testing::scratch_folder(name)),
        before_(fs::current_path()),
        data_("LOCALAPPDATA", files::path_text(root_ / "data")),
        user_("USERNAME", std::move(user)) {
    fs::current_path(root_);
  }
  ~Place() { fs::current_path(before_); }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  const fs::path& root() const { return root_; }
  // The user data folder, "Korvex" under LOCALAPPDATA.
  fs::path data() const { return *files::user_data_folder(); }

 private:
  fs::path root_;
  fs::path before_;
  korvex_testing::ScopedVariable data_;
  korvex_testing::ScopedVariable user_;
};

inline std::string read(const fs::path& path) { return files::read_whole(path).value_or("<missing>"); }

inline void write(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  ASSERT_TRUE(files::write_whole(path, bytes)) << path;
}

// Writes `key` as a key file at `path` (relative to the current folder).
inline void write_key(const fs::path& path, const publish::SigningKey& key) {
  ASSERT_TRUE(publish::write_key_file(key, path)) << path;
}

// A router.toml of the router `id`; `extra` goes at the end of [router].
inline std::string router_toml(std::string_view id, std::string_view name, std::string_view version,
                               std::string_view extra = "", std::string_view blocks = "") {
  std::string text = "[router]\nid = \"" + std::string(id) + "\"\nname = \"" + std::string(name) + "\"\nversion = \"" +
                     std::string(version) + "\"\nunits = { length = \"m\", up_axis = \"y\" }\n";
  text += extra;
  // A router needs a block: one world block when none is given.
  if (blocks.empty()) {
    text += "\n[[block]]\nid = \"" + std::string(id) + ".world\"\nname = \"World\"\nkind = \"world\"\n";
  } else {
    text += blocks;
  }
  return text;
}

// A web host of a folder on 127.0.0.1: GET /<path> answers with the file at
// <folder>/<path> (404 when there is none), read at the time of the request.
class FolderServer {
 public:
  explicit FolderServer(fs::path folder)
      : folder_(std::move(folder)),
        server_([this](const korvex_testing::HttpRequest& request, korvex_testing::Connection& connection) {
          auto bytes = files::read_whole(folder_ / files::path_from_utf8(request.path.substr(1)));
          connection.send(bytes ? korvex_testing::response(200, *bytes) : korvex_testing::response(404, "none"));
        }) {}
  std::string address(std::string_view path) const { return server_.address(path); }

 private:
  fs::path folder_;
  korvex_testing::LoopbackServer server_;
};

// A package.toml's text.
inline std::string package_toml(std::string_view id, std::string_view version, std::string_view author = "") {
  korvex_content::content::PackageToml toml;
  toml.package.id = id;
  toml.package.name = std::string(id) + " package";
  toml.package.version = version;
  toml.package.author = author;
  return toml.to_toml();
}

// Writes a package of `members` (package.toml among them) to `path`, signed
// by `signer` when given.
inline void write_package_file(const fs::path& path, std::map<std::string, std::string> members,
                               const std::optional<publish::SigningKey>& signer) {
  auto package = korvex_content::content::parse_package(std::move(members));
  ASSERT_TRUE(package) << package.error();
  if (signer) korvex_content::content::sign_package(*package, *signer);
  ASSERT_TRUE(korvex_content::content::write_package(*package, path));
}

// The members of a package of one router `id`: package.toml, its router.toml,
// the `extra` files of the router (name within its folder -> bytes) and, with
// `report`, a conformance.toml that passes (or fails) for exactly these files.
enum class Conformance { passing, failing, none };
inline std::map<std::string, std::string> router_package_members(std::string_view id, std::string_view version,
                                                                 const std::map<std::string, std::string>& extra = {},
                                                                 Conformance report = Conformance::passing,
                                                                 std::string_view router_extra = "") {
  namespace conformance = korvex_tooling::conformance;
  // The router's own version stays plain: the package's version may be any text.
  std::vector<conformance::RouterFile> router_files{
      {"router.toml", router_toml(id, "Game " + std::string(id), "1.0", router_extra)}};
  for (const auto& [name, bytes] : extra) router_files.push_back({name, bytes});
  std::map<std::string, std::string> members{{"package.toml", package_toml(id, version)}};
  const std::string folder = "routers/" + std::string(id) + "/";
  for (const auto& file : router_files) members.emplace(folder + file.path, file.bytes);
  if (report != Conformance::none) {
    conformance::Report made{.pass = report == Conformance::passing,
                             .files = conformance::router_files_fingerprint(router_files, false),
                             .date = "2026-12-01",
                             .korvex = "0.1.0",
                             .line = {}};
    auto text = conformance::conformance_report_text(made);
    EXPECT_TRUE(text);
    members.emplace(folder + std::string(conformance::REPORT_FILE), text ? *text : std::string());
  }
  return members;
}

}  // namespace korvex_cli::publish_test
