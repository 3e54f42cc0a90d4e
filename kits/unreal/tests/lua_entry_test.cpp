// The kit's own Lua (kits/unreal/lua) as UE4SS runs it: the loader stand-in
// runs main.lua from a mod folder's Scripts/ beside router.toml and a
// router.lua, with this test as the host. main.lua reads router.toml through
// the kit, connects with its game id, hands the host's actions to the
// router's block functions (and refuses those it has none for), and answers a
// `lua` question with what the line returns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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

  std::map<std::uint64_t, std::uint32_t> results;
  std::optional<kp::QueryReply> reply;
  bool actions_sent = false, query_sent = false;
  std::optional<int> code;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!code) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << mod.log();
    host.channel->beat();
    if (!actions_sent && host.channel->guest_pid() != 0) {
      ASSERT_EQ(host.channel->send(kp::Message(action(5, "wave", 2))), kp::ring::PushResult::Sent);
      ASSERT_EQ(host.channel->send(kp::Message(action(6, "jump", 1))), kp::ring::PushResult::Sent);
      actions_sent = true;
    }
    if (!query_sent && results.size() == 2) {  // the question after the actions were served
      kp::Query query;
      query.request_id = 9;
      query.text = "lua korvex_test_done = true; return Router.id, waved.entity, waved.first, Game.find('Nothing')";
      ASSERT_EQ(host.channel->send(kp::Message(query)), kp::ring::PushResult::Sent);
      query_sent = true;
    }
    for (;;) {
      auto got = host.channel->receive();
      ASSERT_TRUE(got);
      if (!*got) break;
      if (auto* r = (*got)->get_if<kp::ActionResult>()) results[r->request_id] = r->ok;
      if (auto* q = (*got)->get_if<kp::QueryReply>()) reply = *q;
    }
    code = kit->wait_for(5ms);
  }
  for (;;) {  // what the kit sent just before it ended
    auto got = host.channel->receive();
    if (!got || !*got) break;
    if (auto* q = (*got)->get_if<kp::QueryReply>()) reply = *q;
  }
  ASSERT_EQ(*code, 0) << mod.log();

  EXPECT_EQ(results, (std::map<std::uint64_t, std::uint32_t>{{5, 1}, {6, 0}}));
  ASSERT_TRUE(reply) << mod.log();
  EXPECT_EQ(reply->request_id, 9u);
  EXPECT_EQ(reply->ok, 1u);
  EXPECT_EQ(reply->text, "luaentry\t77.0\t2.0\tnil");
  EXPECT_TRUE(testing::in_order(
      mod.log(), {"lua: Lua functions registered for KorvexKit", "looking for Korvex as `kit.lua.entry`"}));
}

}  // namespace
}  // namespace korvex_unreal
