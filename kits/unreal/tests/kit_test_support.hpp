// What the kit's two-process tests share: a mod folder of the test's own with
// a copy of the kit library in it (so its log and router file are private),
// the host's side of one offered game, and running the loader stand-in.
#pragma once

#include <gtest/gtest.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_unreal::testing {

// mod/ holds Scripts/ and dlls/korvex_unreal.<ext>.
struct ModFolder {
  std::filesystem::path root;
  std::filesystem::path library;

  explicit ModFolder(const std::string& name) {
    root = korvex_testing::scratch_folder(name) / "KorvexKit";
    std::filesystem::create_directories(root / "dlls");
    std::filesystem::create_directories(root / "Scripts");
    const std::filesystem::path built = KORVEX_KIT_LIBRARY;
    library = root / "dlls" / built.filename();
    std::filesystem::copy_file(built, library, std::filesystem::copy_options::overwrite_existing);
  }

  std::string log() const {
    std::ifstream file(root / "dlls" / "korvex_kit.log", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
};

// The host's side: the discovery table and one channel offered for a game.
struct Host {
  std::string game_id;
  std::string channel_name;
  std::optional<korvex_protocol::Discovery> discovery;
  std::optional<korvex_protocol::Channel> channel;

  explicit Host(std::string game) : game_id(std::move(game)) {
    auto table = korvex_protocol::Discovery::create(korvex_protocol::names::DISCOVERY_NAME);
    if (table) discovery.emplace(std::move(*table));
  }

  bool offer(int generation) {
    channel.reset();
    channel_name = "Local\\Korvex_Ch_" + game_id + "_" + std::to_string(generation);
    auto made = korvex_protocol::Channel::create(channel_name, game_id);
    if (!made || !discovery) return false;
    channel.emplace(std::move(*made));
    channel->set_host_state(1u);
    channel->beat();
    return bool(discovery->register_entry(game_id, 0, channel_name));
  }
};

inline korvex::Result<korvex_testing::ChildProcess, std::string> run_kit(const ModFolder& mod,
                                                                         const std::string& script,
                                                                         const std::string& game_id) {
  const std::string fixtures = KORVEX_KIT_FIXTURES;
  return korvex_testing::ChildProcess::start(KORVEX_UE4SS_RUNNER, {"--set", "game_id=" + game_id, mod.library.string(),
                                                                   fixtures + "/common.lua", fixtures + "/" + script});
}

// The lines are in the log, in this order.
inline ::testing::AssertionResult in_order(const std::string& log, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const auto& line : lines) {
    const auto found = log.find(line, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "missing or out of order: " << line << "\n" << log;
    at = found + line.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace korvex_unreal::testing
