// The router's names against a newer dump: bind tables, entity rules with
// their field paths up the class chain, and router.lua's words.
#include <gtest/gtest.h>

#include "korvex/tooling/dump/dump_diff.hpp"
#include "korvex/tooling/dump/router_names.hpp"

namespace korvex_tooling::dump {
namespace {

namespace manifest = korvex_core::manifest;

// The second block has no bind table. Since the expected findings name game.world alone, the test
// also shows that an unbound block adds none.
manifest::RouterManifest router_with(manifest::Bind bind) {
  manifest::RouterManifest router;
  manifest::BlockManifest block;
  block.id = "game.world";
  block.bind = std::move(bind);
  router.block.push_back(block);
  manifest::BlockManifest unbound;
  unbound.id = "game.other";
  router.block.push_back(unbound);
  return router;
}

// The class chain runs BP_Champion_C, Pawn, Actor, so Health sits two steps above the champion.
// Current belongs to Stats, which is outside that chain. The old names Town, BP_Hero_C and
// BP_Zombie_C are absent, which is what makes them findings.
const char* NEW_DUMP =
    "[0] Package /Game/Maps/NewTown\n"
    "[0] Package /Game/Maps/Keep\n"
    "[0] Class /Script/Engine.Actor\n"
    "[0] FloatProperty /Script/Engine.Actor:Health\n"
    "[0] Class /Script/Game.Pawn [sc: /Script/Engine.Actor]\n"
    "[0] Class /Game/BP_Champion.BP_Champion_C [sc: /Script/Game.Pawn]\n"
    "[0] FloatProperty /Game/BP_Champion.BP_Champion_C:Vitality\n"
    "[0] FloatProperty /Script/Game.Stats:Current\n";

// Field and function entries carry the class's new name, BP_Champion_C, yet a rule that still says
// BP_Hero_C is expected to get its field's new name too. Explode is listed as removed, so it can
// be reported but has no replacement to offer.
DumpDiff diff_with_renames() {
  DumpDiff diff;
  diff.classes_renamed.push_back({"BP_Hero_C", "BP_Champion_C", "x"});
  diff.classes_renamed.push_back({"BP_Zombie_C", "BP_Walker_C", "x"});
  diff.assets_moved.push_back({"/Game/Maps/Town", "/Game/Maps/NewTown"});
  diff.fields_renamed.push_back({"BP_Champion_C", "Life", "Vitality", "FloatProperty"});
  diff.functions_renamed.push_back({"BP_Champion_C", "SetHealth", "SetVitality"});
  diff.functions_removed.push_back({"BP_Champion_C", "Explode"});
  return diff;
}

TEST(CheckRouterAgainstDump, BindTable) {
  manifest::Bind bind;
  bind.map = "/Game/Maps/Town.Town";
  bind.player = "/Game/BP_Hero.BP_Hero_C";
  manifest::EntityRule ok_rule;
  ok_rule.kind = "npc";
  ok_rule.class_name = "BP_Champion_C";
  ok_rule.health = "Health.Current";  // Health on an ancestor, Current on any class
  // The dump lists the package /Game/Maps/Keep but no object Thing in it. No finding is expected,
  // so the package is what has to exist.
  ok_rule.spawn = "/Game/Maps/Keep.Thing";
  manifest::EntityRule renamed_rule;
  renamed_rule.kind = "npc";
  renamed_rule.class_name = "BP_Hero_C";
  // Each part of a field path is judged separately: Life becomes Vitality, Current stays, and the
  // suggestion is the rejoined Vitality.Current.
  renamed_rule.health = "Life.Current";
  renamed_rule.max_health = "Nothing";
  renamed_rule.spawn = "/Game/Maps/Town.Spawner";
  manifest::EntityRule classless;
  classless.kind = "npc";
  // Health does exist on Actor, but without a class there is no chain to climb, so the name is
  // reported with an empty suggestion.
  classless.health = "Health";
  classless.is_a = "/Script/Game.Gone";
  bind.entity = {ok_rule, renamed_rule, classless};

  const ObjectDump dump = parse_object_dump(NEW_DUMP);
  const auto findings = check_router_against_dump(router_with(bind), "", dump, diff_with_renames());
  const std::vector<MissingName> expected = {
      {"game.world bind.map", "/Game/Maps/Town.Town", "/Game/Maps/NewTown"},
      {"game.world bind.player", "/Game/BP_Hero.BP_Hero_C", "BP_Champion_C"},
      {"game.world bind.entity[1].class", "BP_Hero_C", "BP_Champion_C"},
      {"game.world bind.entity[1].health", "Life.Current", "Vitality.Current"},
      {"game.world bind.entity[1].max_health", "Nothing", ""},
      {"game.world bind.entity[1].spawn", "/Game/Maps/Town.Spawner", "/Game/Maps/NewTown"},
      {"game.world bind.entity[2].is_a", "/Script/Game.Gone", ""},
      {"game.world bind.entity[2].health", "Health", ""},
  };
  EXPECT_EQ(findings, expected);
}

TEST(CheckRouterAgainstDump, ScriptWords) {
  const std::string script =
      "local a = 1\n"
      "-- BP_Zombie_C in a comment\n"
      "Game.find(\"BP_Zombie_C\") Game.find('BP_Zombie_C') -- Explode\n"
      "hero:SetHealth(1); hero:Explode(); map id Missing\r\n"
      "BP_Zombie_C";
  const ObjectDump dump = parse_object_dump(NEW_DUMP);
  const auto findings = check_router_against_dump(router_with({}), script, dump, diff_with_renames());
  const std::vector<MissingName> expected = {
      {"router.lua:3", "BP_Zombie_C", "BP_Walker_C"},
      {"router.lua:4", "SetHealth", "SetVitality"},
      {"router.lua:4", "Explode", ""},
      {"router.lua:5", "BP_Zombie_C", "BP_Walker_C"},
  };
  EXPECT_EQ(findings, expected);
}

TEST(CheckRouterAgainstDump, NothingToFind) {
  const ObjectDump dump = parse_object_dump(NEW_DUMP);
  EXPECT_TRUE(check_router_against_dump(router_with({}), "", dump, {}).empty());
}

}  // namespace
}  // namespace korvex_tooling::dump
