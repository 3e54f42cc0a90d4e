// The kit's own Lua (kits/unreal/lua) as UE4SS runs it: the loader stand-in
// runs main.lua from a mod folder's Scripts/ beside router.toml and a
// router.lua, with this test as the host. main.lua reads router.toml through
// the kit, connects with its game id, hands the host's actions to the
// router's block functions (and refuses those it has none for), takes a
// router's new files from a `reload` question (keeping the old ones when the
// new router.lua fails), and answers a `lua` question with what it returns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <map>

#include "kit_test_support.hpp"

namespace korvex_unreal {
namespace {

namespace fs = std::filesystem;
namespace kp = korvex_protocol;
using namespace std::chrono_literals;

kp::Action action(std::uint64_t id, const char* name, float first) {
  kp::Action made;
  made.request_id = id;
  made.entity = 77;
  std::memcpy(made.action.data(), name, std::strlen(name));
  made.args[0] = first;
  return made;
}

kp::Query query(std::uint64_t id, std::string text) {
  kp::Query made;
  made.request_id = id;
  made.text = std::move(text);
  return made;
}

std::string file_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(KitLua, MainConnectsWithTheRoutersGameIdAndServesItsBlocks) {
  testing::ModFolder mod("kit_lua_entry");
  const fs::path scripts = mod.root / "Scripts";
  const fs::path fixtures = fs::path(KORVEX_KIT_FIXTURES) / "lua_entry";
  for (const auto& file : fs::directory_iterator(KORVEX_KIT_LUA)) {
    fs::copy_file(file.path(), scripts / file.path().filename());
  }
  fs::copy_file(fixtures / "router.toml", scripts / "router.toml");
  fs::copy_file(fixtures / "router.lua", scripts / "router.lua");

  testing::Host host("kit.lua.entry");
  ASSERT_TRUE(host.discovery) << "no discovery table";
  ASSERT_TRUE(host.offer(1));
  auto kit = korvex_testing::ChildProcess::start(
      KORVEX_UE4SS_RUNNER,
      {"--set", "scripts=" + scripts.string(), mod.library.string(), (fixtures / "prelude.lua").string(),
       (scripts / "main.lua").string(), (fixtures / "drive.lua").string()});
  ASSERT_TRUE(kit) << kit.error();

  // The host's side, a step at a time: each step's message goes once the
  // kit has answered the one before.
  const std::string toml = file_text(fixtures / "router.toml");
  const std::string separator = "\n--- router.lua ---\n";
  std::map<std::uint64_t, std::uint32_t> results;
  std::map<std::uint64_t, kp::QueryReply> replies;
  const auto answered = [&](std::uint64_t id) { return results.contains(id) || replies.contains(id); };
  const std::vector<std::pair<std::uint64_t, kp::Message>> steps = {
      {5, kp::Message(action(5, "wave", 2))},
      {6, kp::Message(action(6, "jump", 1))},  // no block function: refused
      {8, kp::Message(query(8, "reload " + toml + separator + "Router.block \"nope\" {}"))},
      {11, kp::Message(action(11, "wave", 3))},  // the failed reload left the router as it was
      {10, kp::Message(
               query(10, "reload " + toml + separator +
                             "Router.block \"luaentry.npcs\" { actions = { wave = function() return false end } }"))},
      {7, kp::Message(action(7, "wave", 4))},
      {9, kp::Message(query(9,
                            "lua korvex_test_done = true; return Router.id, waved.entity, waved.first, "
                            "Game.find('Nothing')"))},
  };
  std::size_t next = 0;
  std::optional<int> code;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!code) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << mod.log();
    host.channel->beat();
    if (host.channel->guest_pid() != 0 && next < steps.size() && (next == 0 || answered(steps[next - 1].first))) {
      ASSERT_EQ(host.channel->send(steps[next].second), kp::ring::PushResult::Sent);
      ++next;
    }
    for (;;) {
      auto got = host.channel->receive();
      ASSERT_TRUE(got);
      if (!*got) break;
      if (auto* r = (*got)->get_if<kp::ActionResult>()) results[r->request_id] = r->ok;
      if (auto* q = (*got)->get_if<kp::QueryReply>()) replies[q->request_id] = *q;
    }
    code = kit->wait_for(5ms);
  }
  for (;;) {  // what the kit sent just before it ended
    auto got = host.channel->receive();
    if (!got || !*got) break;
    if (auto* q = (*got)->get_if<kp::QueryReply>()) replies[q->request_id] = *q;
  }
  ASSERT_EQ(*code, 0) << mod.log();

  EXPECT_EQ(results, (std::map<std::uint64_t, std::uint32_t>{{5, 1}, {6, 0}, {11, 1}, {7, 0}}));
  ASSERT_EQ(replies.size(), 3u) << mod.log();
  EXPECT_EQ(replies[8].ok, 0u);
  EXPECT_NE(replies[8].text.find("router.toml has no block `nope`"), std::string::npos) << replies[8].text;
  EXPECT_EQ(replies[10].ok, 1u) << replies[10].text;
  EXPECT_EQ(replies[10].text, "reloaded luaentry");
  EXPECT_EQ(replies[9].ok, 1u);
  EXPECT_EQ(replies[9].text, "luaentry\t77.0\t3.0\tnil");  // the last wave that ran was 11's
  EXPECT_TRUE(testing::in_order(
      mod.log(), {"lua: Lua functions registered for KorvexKit", "looking for Korvex as `kit.lua.entry`"}));
}

}  // namespace
}  // namespace korvex_unreal
