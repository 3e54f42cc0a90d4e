// KorvexStudio as the router editor's scripts meet it, through the engine's
// call frame: a commented router.toml edited in place with every other byte
// kept, the engine values each method takes and gives, the clean point (only
// a save to the open file moves it), the listings, router_file over an
// installed routers folder, and objects and values nested past the engine's
// text limit refused where texts are expected.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "godot/object.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/testing/scratch.hpp"
#include "in_engine.hpp"
#include "support/freeing_handlers.hpp"
#include "support/scheduler_files.hpp"

using namespace godot;

namespace {

namespace fs = std::filesystem;

// An author's router without a world block, commented throughout.
const std::string COMMENTED = R"(# Mill router; comments are the author's.
[router]
id = "mill"     # keep
name = 'Mill'
version = "1.0.0"

[router.units]
length = "m"
up_axis = "y"

# Wolves only.
[[block]]
id = "mill.pack"
name = "Pack"
kind = "npc_group"
gives = ["entities"]   # what it offers

[[block.bind.entity]]
class = "Wolf_C"   # the grey one
kind = "wolf"

# end of file
)";

class StudioNode : public korvex_godot::engine_testing::InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    root = korvex_testing::scratch_folder("korvex-studio-node");
    file = root / "router.toml";
    korvex_godot::testing::write_file(file, COMMENTED);
    studio = korvex_godot::engine_testing::instantiate_counted<RefCounted>("KorvexStudio");
  }
  void TearDown() override {
    studio = Ref<RefCounted>();
    InEngine::TearDown();
    fs::remove_all(root);
  }
  std::string call_text(const char* method, std::vector<Variant> args = {}) {
    Array list;
    for (const Variant& a : args) list.push_back(a);
    return String(studio->callv(method, list)).utf8();
  }
  bool dirty() { return bool(studio->call("is_dirty")); }
  std::string text() { return call_text("text"); }
  static std::string read(const fs::path& path) {
    auto t = korvex_platform::files::read_text_file(path);
    return t ? *t : "(unreadable) " + t.error();
  }
  std::string open() { return call_text("open", {String(file.string())}); }

  fs::path root, file;
  Ref<RefCounted> studio;
};

TEST_F(StudioNode, WithNoRouterOpenEveryMethodAnswersEmpty) {
  EXPECT_EQ(call_text("save", {String("")}), "no router is open");
  EXPECT_EQ(call_text("set_world", {String("map"), String("x")}), "no router is open");
  EXPECT_EQ(call_text("add_entity", {Dictionary()}), "no router is open");
  EXPECT_FALSE(bool(studio->call("remove_entity", String("Wolf_C"))));
  EXPECT_FALSE(dirty());
  EXPECT_EQ(text(), "");
  EXPECT_EQ(call_text("get_path"), "");
  EXPECT_TRUE(PackedStringArray(studio->call("problems")).is_empty());
  EXPECT_TRUE(Dictionary(studio->call("world_bind")).is_empty());
  EXPECT_EQ(Array(studio->call("entities")).size(), 0);
}

TEST_F(StudioNode, OpenFailuresKeepTheOpenDocument) {
  ASSERT_EQ(open(), "");
  korvex_godot::testing::write_file(root / "plain.toml", "title = \"no router\"\n");
  korvex_godot::testing::write_file(root / "broken.toml", "[router\n");
  EXPECT_EQ(call_text("open", {String((root / "plain.toml").string())}), "router.toml has no [router] table");
  EXPECT_NE(call_text("open", {String((root / "broken.toml").string())}), "");
  const std::string missing = call_text("open", {String((root / "none.toml").string())});
  EXPECT_EQ(missing.rfind((root / "none.toml").string() + ": ", 0), 0u) << missing;
  EXPECT_EQ(call_text("get_path"), file.string());
  EXPECT_EQ(text(), COMMENTED);
}

TEST_F(StudioNode, EditsKeepEveryOtherByte) {
  ASSERT_EQ(open(), "");
  EXPECT_EQ(call_text("save", {String("")}), "");
  EXPECT_EQ(read(file), COMMENTED);
  EXPECT_FALSE(dirty());

  EXPECT_EQ(call_text("set_world", {String("map"), String("Valley")}), "");
  EXPECT_EQ(call_text("set_world", {String("hide_game_view"), 1}), "");
  EXPECT_EQ(call_text("set_world", {String("player_follows_camera"), true}), "");
  EXPECT_TRUE(dirty());
  // The new block goes after the last table, before the author's closing comment.
  std::string expected = COMMENTED;
  const std::string last_rule = "kind = \"wolf\"\n";
  expected.insert(expected.find(last_rule) + last_rule.size(),
                  "\n[[block]]\nid = \"mill.world\"\nname = \"Mill's World\"\nkind = \"world\"\n"
                  "gives = [\"layer:color+depth\", \"collision\"]\n\n[block.bind]\nmap = \"Valley\"\n"
                  "hide_game_view = \"1\"\nplayer_follows_camera = true\n");
  EXPECT_EQ(text(), expected);
  Dictionary bind = studio->call("world_bind");
  ASSERT_EQ(bind.size(), 3);
  EXPECT_EQ(String(bind.get("map", Variant())).utf8(), "Valley");
  EXPECT_EQ(String(bind.get("player_follows_camera", Variant())).utf8(), "true");
  EXPECT_EQ(String(bind.get("hide_game_view", Variant())).utf8(), "1");

  EXPECT_EQ(call_text("set_world", {String("map"), Variant()}), "");
  EXPECT_FALSE(Dictionary(studio->call("world_bind")).has("map"));
  EXPECT_EQ(call_text("set_world", {String("camera"), String("Main")}),
            "bind.camera isn't a world field (Redira Ravoze sets map, player, player_follows_camera, hide_game_view)");

  // The wolf rule is replaced in place of the old one, its comments kept; the
  // comment above the pack's block stays.
  Dictionary wolf;
  wolf["class"] = "Wolf_C";
  wolf["kind"] = "wolf";
  wolf["team"] = 3;
  wolf["name"] = "  ";  // blank: left out
  EXPECT_EQ(call_text("add_entity", {wolf}), "");
  EXPECT_NE(text().find("# Wolves only.\n[[block]]\nid = \"mill.pack\""), std::string::npos);
  EXPECT_NE(text().find("[[block.bind.entity]]\nclass = \"Wolf_C\"   # the grey one\nkind = \"wolf\"\nteam = 3\n"),
            std::string::npos)
      << text();
  EXPECT_EQ(call_text("save", {String("")}), "");
  EXPECT_FALSE(dirty());
  EXPECT_EQ(read(file), text());
}

// A world field set anew and saved keeps the author's comments above and
// beside it: only its value changes in the file.
TEST_F(StudioNode, ASavedWorldFieldKeepsItsComments) {
  const std::string bound = COMMENTED +
                            "\n[[block]]\nid = \"mill.world\"\nname = \"Mill World\"\nkind = \"world\"\n"
                            "gives = [\"layer:color+depth\", \"collision\"]\n\n[block.bind]\n"
                            "# the map that the kit opens\nmap = \"Demo_Map\"  # by its asset name\n";
  korvex_godot::testing::write_file(file, bound);
  ASSERT_EQ(open(), "");
  EXPECT_EQ(call_text("set_world", {String("map"), String("Valley")}), "");
  EXPECT_EQ(call_text("save", {String("")}), "");
  std::string expected = bound;
  expected.replace(expected.find("\"Demo_Map\""), 10, "\"Valley\"");
  EXPECT_EQ(read(file), expected);
}

TEST_F(StudioNode, RulesFromDictionaries) {
  ASSERT_EQ(open(), "");
  auto rule = [](std::initializer_list<std::pair<const char*, Variant>> entries) {
    Dictionary d;
    for (const auto& [k, v] : entries) d[k] = v;
    return d;
  };
  struct Case {
    Dictionary rule;
    std::string error;
    std::string written;  // the rule table appended to the pack when it is taken
  };
  const Case cases[] = {
      {rule({{"kind", "wolf"}}), "an entity rule needs a class or an is_a", ""},
      {rule({{"class", "Bear_C"}, {"kind", " "}}), "an entity rule needs a kind, e.g. \"zombie\"", ""},
      {rule({{"class", "\t"}, {"kind", "bear"}}), "an entity rule needs a class or an is_a", ""},
      {rule({{"class", "Bear_C"}, {"kind", "bear"}, {"team", 1.5}}), "", "class = \"Bear_C\"\nkind = \"bear\"\n"},
      {rule({{"is_a", "/Game/Bear"}, {"kind", "bear"}, {"team", -2}, {"spawn", " BP "}}), "",
       "is_a = \"/Game/Bear\"\nkind = \"bear\"\nspawn = \" BP \"\n"},
      {rule({{"class", "Elk_C"}, {"kind", "elk"}, {"team", int64_t(1) << 40}}), "",
       "class = \"Elk_C\"\nkind = \"elk\"\nteam = 4294967295\n"},
  };
  for (const Case& c : cases) {
    const std::string before = text();
    EXPECT_EQ(call_text("add_entity", {c.rule}), c.error);
    if (c.error.empty()) {
      EXPECT_NE(text().find("[[block.bind.entity]]\n" + c.written), std::string::npos) << text();
    } else {
      EXPECT_EQ(text(), before);
    }
  }
  Array listed = studio->call("entities");
  ASSERT_EQ(listed.size(), 4);
  Dictionary first = listed[0];
  std::vector<std::string> keys;
  for (auto& [k, v] : first.entries()) keys.push_back(String(k).utf8());
  EXPECT_EQ(keys, (std::vector<std::string>{"block", "class", "is_a", "name", "health", "max_health", "spawn", "kind",
                                            "team"}));
  EXPECT_EQ(String(first.get("block", Variant())).utf8(), "mill.pack");
  EXPECT_EQ(String(first.get("class", Variant())).utf8(), "Wolf_C");
  EXPECT_EQ(String(first.get("is_a", Variant())).utf8(), "");
  EXPECT_EQ(int64_t(Dictionary(listed[3]).get("team", Variant())), 4294967295);

  // Adding a class that an is_a names removes that rule too.
  EXPECT_EQ(call_text("add_entity", {rule({{"class", "/Game/Bear"}, {"kind", "bear"}})}), "");
  EXPECT_EQ(Array(studio->call("entities")).size(), 4);
  EXPECT_EQ(text().find("is_a = \"/Game/Bear\""), std::string::npos);

  ASSERT_EQ(call_text("save", {String("")}), "");
  EXPECT_FALSE(bool(studio->call("remove_entity", String("wolf_c"))));  // case counts
  EXPECT_FALSE(dirty());
  EXPECT_TRUE(bool(studio->call("remove_entity", String("Wolf_C"))));
  EXPECT_TRUE(dirty());
}

TEST_F(StudioNode, OnlyASaveToTheOpenFileIsTheCleanPoint) {
  ASSERT_EQ(open(), "");
  ASSERT_EQ(call_text("set_world", {String("map"), String("Valley")}), "");
  const fs::path copy = root / "copies" / "copy.toml";
  fs::create_directories(copy.parent_path());
  EXPECT_EQ(call_text("save", {String(copy.string())}), "");
  EXPECT_EQ(read(copy), text());
  // The open file still lacks the edit: still dirty, still the open path.
  EXPECT_TRUE(dirty());
  EXPECT_EQ(call_text("get_path"), file.string());
  EXPECT_EQ(read(file), COMMENTED);
  // A save to the open file by its own name is the clean point too.
  EXPECT_EQ(call_text("save", {String(file.string())}), "");
  EXPECT_FALSE(dirty());
  EXPECT_EQ(read(file), text());

  // A save that can't be written says where and changes nothing.
  ASSERT_EQ(call_text("set_world", {String("player"), String("Hero")}), "");
  const fs::path nowhere = root / "no-such-folder" / "router.toml";
  const std::string failed = call_text("save", {String(nowhere.string())});
  EXPECT_EQ(failed.rfind(nowhere.string() + ": ", 0), 0u) << failed;
  EXPECT_TRUE(dirty());
  EXPECT_FALSE(fs::exists(nowhere));
  // No temporary file is left beside the open file.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"copies", "router.toml"}));
}

TEST_F(StudioNode, ProblemsLineByLine) {
  ASSERT_EQ(open(), "");
  EXPECT_TRUE(PackedStringArray(studio->call("problems")).is_empty());
  // A block id that isn't lowercase is one of the check's problems.
  korvex_godot::testing::write_file(file, COMMENTED + "\n[[block]]\nid = \"Mill.Bad\"\nkind = \"world\"\n");
  ASSERT_EQ(open(), "");
  const PackedStringArray lines = studio->call("problems");
  ASSERT_FALSE(lines.is_empty());
  for (const String& line : lines) EXPECT_EQ(line.utf8().find('\n'), std::string::npos);
}

TEST_F(StudioNode, RouterFileOfAnInstalledRouter) {
  const fs::path routers = root / "routers";
  korvex_godot::testing::write_file(routers / "mill" / "router.toml",
                                    korvex_godot::testing::router_toml(
                                        "mill", "Mill", korvex_godot::testing::block_toml("mill.map", "world", "", 1)));
  korvex_godot::testing::write_file(routers / "vale" / "router.toml",
                                    korvex_godot::testing::router_toml(
                                        "vale", "Vale", korvex_godot::testing::block_toml("vale.map", "world", "", 1)));
  auto router_file = [&](const fs::path& dir, const char* id) {
    return String(korvex_godot::engine_testing::call_static("KorvexStudio", "router_file",
                                                            {String(dir.string()), String(id)}))
        .utf8();
  };
  EXPECT_EQ(router_file(routers, "mill"), (routers / "mill" / "router.toml").string());
  EXPECT_EQ(router_file(routers, "nope"), "");
  EXPECT_EQ(router_file(root / "missing", "mill"), "");
  // One unreadable router spoils the whole folder.
  korvex_godot::testing::write_file(routers / "bad" / "router.toml", "[router\n");
  EXPECT_EQ(router_file(routers, "mill"), "");
}

// An Object where a text is expected (a rule's texts, a world field's value)
// is refused as the wrong type, the document unchanged, and never turned
// into text: its _to_string, which here would let go of the studio's last
// reference in the middle of the call, is never asked.
TEST_F(StudioNode, AnObjectWhereATextIsExpectedIsRefusedUnread) {
  ASSERT_EQ(open(), "");
  struct Row {
    const char* method;
    const char* key;  // the rule's key that holds the Object; none: the world field's value does
    bool nested;      // the Object inside an Array
    std::string answer;
  };
  const Row rows[] = {
      {"add_entity", "class", false, "KorvexStudio::add_entity: the value of \"class\" must be String, not Object"},
      {"add_entity", "kind", false, "KorvexStudio::add_entity: the value of \"kind\" must be String, not Object"},
      {"add_entity", "name", true,
       "KorvexStudio::add_entity: the value of \"name\" must be String, not Array holding Object"},
      {"set_world", nullptr, false, "KorvexStudio::set_world: argument 2 (value) must be String, not Object"},
      {"set_world", nullptr, true,
       "KorvexStudio::set_world: argument 2 (value) must be String, not Array holding Object"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + (row.key ? row.key : "value"));
    korvex_godot::engine_testing::clear_output();
    const std::string before = text();
    Ref<RefCounted> texter = korvex_godot::engine_testing::freeing_text(0);
    Object* raw = studio.ptr();
    const ObjectID id = raw->get_instance_id();
    texter->set("kept", Variant(raw));
    studio = Ref<RefCounted>();  // the texter's reference is the last
    Variant held(static_cast<Object*>(texter.ptr()));
    if (row.nested) {
      Array inside;
      inside.push_back(held);
      held = inside;
    }
    Array args;
    if (row.key) {
      Dictionary rule;
      rule["class"] = "Bear_C";
      rule["kind"] = "bear";
      rule[row.key] = held;
      args.push_back(rule);
    } else {
      args.push_back(String("map"));
      args.push_back(held);
    }
    const Variant answer = raw->callv(row.method, args);
    ASSERT_NE(ObjectDB::get_instance(id), nullptr);
    studio = Ref<RefCounted>(Object_cast<RefCounted>(ObjectDB::get_instance(id)));
    texter->set("kept", Variant());
    EXPECT_EQ(int64_t(texter->get("asked")), 0);
    EXPECT_EQ(String(answer).utf8(), row.answer);
    EXPECT_EQ(errors(), std::vector<std::string>{row.answer});
    EXPECT_EQ(text(), before);
  }
}

// A value the engine turns into text only with an error on its output (an
// Array or a Dictionary holding itself, or nested past 64 levels) where a
// text is expected is refused as the wrong type, the document unchanged, and
// never turned into text: a logger the game added, which here would let go
// of the studio's last reference at that error, never hears one.
TEST_F(StudioNode, AValueNestedPastTheTextLimitIsRefusedUnread) {
  using korvex_godot::engine_testing::FreeingLogger;
  using korvex_godot::engine_testing::nested;
  using korvex_godot::engine_testing::RECURSION_REACHED;
  ASSERT_EQ(open(), "");
  Array itself = korvex_godot::engine_testing::array_holding_itself();
  Dictionary dictionary = korvex_godot::engine_testing::dictionary_holding_itself();
  struct Row {
    const char* method;
    const char* key;  // the rule's key that holds the value; none: the world field's value does
    Variant value;
    std::string answer;
  };
  const Row rows[] = {
      {"add_entity", "class", itself,
       "KorvexStudio::add_entity: the value of \"class\" must be String, not Array holding itself"},
      {"add_entity", "name", dictionary,
       "KorvexStudio::add_entity: the value of \"name\" must be String, not Dictionary holding itself"},
      {"add_entity", "spawn", nested(110),
       "KorvexStudio::add_entity: the value of \"spawn\" must be String, not Array nested deeper than 64 levels"},
      {"set_world", nullptr, itself,
       "KorvexStudio::set_world: argument 2 (value) must be String, not Array holding itself"},
      {"set_world", nullptr, nested(110),
       "KorvexStudio::set_world: argument 2 (value) must be String, not Array nested deeper than 64 levels"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + (row.key ? row.key : "value"));
    korvex_godot::engine_testing::clear_output();
    const std::string before = text();
    Object* raw = studio.ptr();
    const ObjectID id = raw->get_instance_id();
    Array args;
    if (row.key) {
      Dictionary rule;
      rule["class"] = "Bear_C";
      rule["kind"] = "bear";
      rule[row.key] = row.value;
      args.push_back(rule);
    } else {
      args.push_back(String("map"));
      args.push_back(row.value);
    }
    Variant answer;
    {
      FreeingLogger logger(0, RECURSION_REACHED, Variant(raw));
      studio = Ref<RefCounted>();  // the logger's reference is the last
      answer = raw->callv(row.method, args);
      EXPECT_FALSE(logger.heard());
      ASSERT_NE(ObjectDB::get_instance(id), nullptr);
      studio = Ref<RefCounted>(Object_cast<RefCounted>(ObjectDB::get_instance(id)));
    }
    EXPECT_EQ(String(answer).utf8(), row.answer);
    EXPECT_EQ(errors(), std::vector<std::string>{row.answer});
    EXPECT_EQ(text(), before);
  }
  itself.clear();  // each lets go of itself
  dictionary.clear();
}

}  // namespace
