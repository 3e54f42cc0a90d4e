// The entity registry with a real guest: mock_guest, another process, walks
// three NPCs and reports them; the guest view hands each list to the registry
// beside the host scene's own prop. The walkers keep their ids while they
// move, every signal comes after the store changed, and when the view leaves
// every guest entity is signalled gone while the scene's prop stays.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "godot/node.hpp"
#include "godot/object.hpp"
#include "korvex/base/system.hpp"
#include "korvex/showcase/showcase.hpp"
#include "korvex/testing/child_process.hpp"

namespace korvex_showcase {
namespace {

using korvex_testing::ChildProcess;
using namespace std::chrono_literals;

TEST(RegistryWithAGuest, WalkersKeepTheirIdsAndSignalsFollowTheStore) {
  const auto project = std::filesystem::temp_directory_path() /
                       ("korvex_registry_" + std::to_string(korvex_base::system::current_process_id()));
  auto opened = Stage::open({KORVEX_GODOT_LIBRARY, std::string(SHOWCASE_GAME), project, "walkers"});
  ASSERT_TRUE(opened) << opened.error();
  Stage& host = **opened;
  godot::Node* registry = host.registry();
  ASSERT_NE(registry, nullptr);

  std::vector<std::string> events;
  std::vector<bool> found;
  std::set<int64_t> live;
  for (const char* signal : {"entity_appeared", "entity_gone"}) {
    const bool gone = signal == std::string("entity_gone");
    registry->connect(signal, godot::Callable::from_function(
                                  [&, gone](const std::vector<godot::Variant>& args) {
                                    const int64_t id = args.at(0);
                                    const std::string source = godot::String(args.at(1)).utf8();
                                    events.push_back(std::string(gone ? "gone " : "appeared ") + source);
                                    found.push_back(!godot::Dictionary(registry->call("get_entity", id)).is_empty());
                                    if (gone)
                                      live.erase(id);
                                    else
                                      live.insert(id);
                                    return godot::Variant();
                                  },
                                  gone ? 11 : 12));
  }
  host.frame();
  EXPECT_EQ(events, (std::vector<std::string>{"appeared korvex"}));

  auto child = ChildProcess::start(
      MOCK_GUEST_PROGRAM, {"--game-id", std::string(SHOWCASE_GAME), "--no-window", "--npcs", std::string(WALKERS_AT)});
  ASSERT_TRUE(child) << child.error();
  auto walkers = [&] { return godot::Array(registry->call("get_entities", godot::String("walkers"))); };
  ASSERT_TRUE(host.frames_until([&] { return walkers().size() == 3; }, 30s));
  godot::Array first = walkers();
  const godot::Vector3 was = godot::Dictionary(first[0])["position"];
  // They move, under the same ids.
  ASSERT_TRUE(host.frames_until(
      [&] {
        godot::Array now = walkers();
        return now.size() == 3 && godot::Vector3(godot::Dictionary(now[0])["position"]) != was;
      },
      30s));
  godot::Array later = walkers();
  for (int64_t i = 0; i < 3; ++i) {
    godot::Dictionary a = first[i], b = later[i];
    EXPECT_EQ(int64_t(a["id"]), int64_t(b["id"]));
    EXPECT_EQ(int64_t(a["source_id"]), 101 + i);
    EXPECT_EQ(godot::String(b["kind"]).utf8(), "fake.npc");
    EXPECT_EQ(godot::String(b["display_name"]).utf8(), "Walker " + std::to_string(i + 1));
    EXPECT_EQ(double(b["max_health"]), 20.0);
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{"appeared korvex", "appeared walkers", "appeared walkers", "appeared walkers"}));

  const auto sources = host.entity_sources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].name, "korvex");
  EXPECT_EQ(sources[0].entities, 1);
  EXPECT_EQ(sources[1].name, "walkers");
  EXPECT_EQ(sources[1].entities, 3);
  EXPECT_GE(sources[1].lists, 1);

  // The view leaves: the guest's entities go, the scene's prop stays.
  host.leave();
  EXPECT_EQ(events.size(), 7u);
  for (size_t i = 4; i < events.size(); ++i) EXPECT_EQ(events[i], "gone walkers");
  EXPECT_EQ(found, std::vector<bool>({true, true, true, true, false, false, false}));
  EXPECT_EQ(live.size(), 1u);
  EXPECT_EQ(godot::Array(registry->call("get_entities", godot::String(""))).size(), 1);
  auto code = child->wait_for(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  opened->reset();
  std::filesystem::remove_all(project);
}

}  // namespace
}  // namespace korvex_showcase
