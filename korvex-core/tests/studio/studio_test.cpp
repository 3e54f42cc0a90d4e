// Redira Ravoze's document: world fields and entity rules edited in place,
// every other byte of the author's router.toml kept; refused edits and
// failed saves leave everything as it was.
#include "korvex/core/studio/studio.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "korvex/platform/files/text_file.hpp"
#include "korvex/records/toml/parse.hpp"
#include "korvex/testing/faults.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::studio {
namespace {

namespace fs = std::filesystem;
namespace toml = korvex_records::toml;
using manifest::EntityRule;

// Drives a router document from text through edits to text again: parse_document or open makes it,
// set_world, add_entity and remove_entity change it, and document_text or save gives it back. The
// results are compared as raw text with strings built by hand, and through the readers world_bind,
// entities and problems, so that the bytes and the meaning have to agree. Refused edits are
// checked for their exact error and for unchanged text. Documents are parsed afresh inside each
// test, and the tests that write do so in scratch folders, so the fixtures stay as they are and no
// test leans on another.
const std::string DEMO = "[router]\nid = \"demo\"\nname = \"Demo\"\n";
// The three refusals differ only in the key path they open with, which names the level where a
// value stands in place of tables. Tests compare them whole, so a change of wording has to be made
// here as well.
const std::string REFUSED_BLOCK =
    "`block` isn't written as tables, so Redira Ravoze can't change it: write it as `[[block]]` or `[block.bind]` "
    "tables";
const std::string REFUSED_BIND =
    "`block.bind` isn't written as tables, so Redira Ravoze can't change it: write it as `[[block]]` or "
    "`[block.bind]` tables";
const std::string REFUSED_ENTITY =
    "`block.bind.entity` isn't written as tables, so Redira Ravoze can't change it: write it as `[[block]]` or "
    "`[block.bind]` tables";

// Opened as binary so that line ends reach the byte comparisons untouched on every platform. A
// file that can't be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string fixture_text() { return read_file(fs::path(KORVEX_CORE_FIXTURES) / "studio" / "router.toml"); }

Document parsed(const std::string& text) {
  auto doc = parse_document(text);
  // An EXPECT, because the fatal ASSERT checks can't be used in a function that returns a value.
  // The error text is only evaluated when the check fails.
  EXPECT_TRUE(doc) << doc.error();
  return std::move(*doc);
}

// Rules that match by is_a pass std::nullopt first, as in rule(std::nullopt, "brute",
// "/Game/Enemies/Base"). Fields not given here keep their defaults, so tests that need a team or a
// health set them afterwards.
EntityRule rule(std::optional<std::string> class_name, std::string kind, std::optional<std::string> is_a = {}) {
  EntityRule r;
  r.class_name = std::move(class_name);
  r.is_a = std::move(is_a);
  r.kind = std::move(kind);
  return r;
}

// The text with `insert` put right after the first `after`.
std::string inserted(std::string text, std::string_view after, std::string_view insert) {
  // Only the first match counts, so `after` has to be long enough to single out the line that is
  // meant. When it ends in a newline, the insert starts on a line of its own.
  const std::size_t at = text.find(after);
  EXPECT_NE(at, std::string::npos) << after;
  return text.insert(at + after.size(), insert);
}

TEST(Studio, TheDemoRouterGainsAWorldBlockWithItsBind) {
  Document doc = parsed(DEMO);
  // DEMO has no block, so this one call has to write the block and its bind. The router's id and
  // name feed the new ones: "demo" gives "demo.world" and "Demo" gives "Demo's World".
  ASSERT_TRUE(set_world(doc, "map", toml::Value("Level01")));
  EXPECT_EQ(document_text(doc), DEMO +
                                    "\n[[block]]\n"
                                    "id = \"demo.world\"\n"
                                    "name = \"Demo's World\"\n"
                                    "kind = \"world\"\n"
                                    "gives = [\"layer:color+depth\", \"collision\"]\n"
                                    "\n[block.bind]\n"
                                    "map = \"Level01\"\n");
  EXPECT_EQ(world_bind(doc), (std::vector<std::pair<std::string, std::string>>{{"map", "Level01"}}));
}

TEST(Studio, RemovingAFieldStillMakesTheWorldBlockWithAnUnwrittenBind) {
  Document doc = parsed(DEMO);
  // std::nullopt means remove. There is nothing to remove here, yet the block is still written;
  // only the [block.bind] header is left out, since the bind has no keys to show.
  ASSERT_TRUE(set_world(doc, "player", std::nullopt));
  EXPECT_EQ(document_text(doc), DEMO +
                                    "\n[[block]]\nid = \"demo.world\"\nname = \"Demo's World\"\nkind = \"world\"\n"
                                    "gives = [\"layer:color+depth\", \"collision\"]\n");
  EXPECT_TRUE(world_bind(doc).empty());
}

TEST(Studio, ACommentedMapStaysWhileHideGameViewIsAddedSetAgainAndRemoved) {
  const std::string original = fixture_text();
  Document doc = parsed(original);
  // Has to match the fixture's line exactly, comment and newline included, because the expected
  // texts are built by inserting right after it.
  const std::string camera_line = "camera = \"MainCam\"  # the game's own camera\n";

  ASSERT_TRUE(set_world(doc, "hide_game_view", toml::Value(false)));
  EXPECT_EQ(document_text(doc), inserted(original, camera_line, "hide_game_view = false\n"));
  // Expected from the original text again and not from the previous result: setting the field
  // twice has to replace its line where it stands and not add a second one.
  ASSERT_TRUE(set_world(doc, "hide_game_view", toml::Value(true)));
  EXPECT_EQ(document_text(doc), inserted(original, camera_line, "hide_game_view = true\n"));
  // The boolean comes back as the text "true", and `camera`, though it stands in the same bind,
  // isn't listed because it isn't one of the four world fields.
  EXPECT_EQ(world_bind(doc),
            (std::vector<std::pair<std::string, std::string>>{{"map", "Level01"}, {"hide_game_view", "true"}}));
  // Adding and then removing a field has to be a full round trip, without a blank line or a space
  // left behind.
  ASSERT_TRUE(set_world(doc, "hide_game_view", std::nullopt));
  EXPECT_EQ(document_text(doc), original);
}

TEST(Studio, OnlyTheFourWorldFieldsAreSet) {
  const std::string original = fixture_text();
  Document doc = parsed(original);
  // `camera` is refused although the fixture's bind holds it, and "Map" because names compare by
  // case. The empty name gives a message that starts "bind. isn't a world field".
  for (const char* field : {"camera", "Map", "anchor", "entity", ""}) {
    auto set = set_world(doc, field, toml::Value("x"));
    ASSERT_FALSE(set) << field;
    EXPECT_EQ(set.error(), std::string("bind.") + field +
                               " isn't a world field (Redira Ravoze sets map, player, player_follows_camera, "
                               "hide_game_view)");
    EXPECT_EQ(document_text(doc), original);
  }
}

TEST(Studio, PlayerTextsStayOneValueAndReadBackEqual) {
  // Each text would break a careless writer: quotes, backslashes, line ends, control characters,
  // multi-byte letters, a literal string's delimiter, a comment sign, nothing at all. The space
  // after \x07 is needed, since a hex escape takes every hex digit that follows: "\x07del" would
  // be read as \x07de and then "l".
  const std::vector<std::string> texts = {"say \"hi\"",
                                          "C:\\Games\\map",
                                          "two\nlines",
                                          "tab\tbell\x07 del\x7f",
                                          "Stadt \xC3\xBC \xE2\x9C\x93",
                                          "'''",
                                          "# not a comment",
                                          ""};
  for (const std::string& value : texts) {
    Document doc = parsed(DEMO);
    ASSERT_TRUE(set_world(doc, "player", toml::Value(value))) << value;
    // Parsed again from the written text, so that the escapes have to hold up outside the document
    // that produced them.
    ASSERT_TRUE(toml::parse(document_text(doc)));
    EXPECT_EQ(world_bind(doc), (std::vector<std::pair<std::string, std::string>>{{"player", value}})) << value;

    // The suffix keeps the class from being blank when the value is empty, as a rule without a
    // class or an is_a is refused. The "!" on spawn does the same for a field whose blank text
    // wouldn't be written.
    EntityRule r = rule(value + "_C", "zombie");
    // A blank name isn't written and so reads back as no name. The empty text has to go in as
    // std::nullopt, or the comparison of the whole rule below would fail.
    r.name = value.empty() ? std::nullopt : std::optional(value);
    r.spawn = value + "!";
    ASSERT_TRUE(add_entity(doc, r)) << value;
    auto listed = entities(doc);
    ASSERT_EQ(listed.size(), 1u) << document_text(doc);
    EXPECT_EQ(listed[0].rule, r) << value;
  }
}

TEST(Studio, TextsThatArentUtf8AreRefusedAndChangeNothing) {
  Document doc = parsed(DEMO);
  // The byte E9 opens a three-byte sequence in UTF-8, and here the text ends right after it. The
  // FF further down can't occur in UTF-8 at all, so the two cover a cut sequence and an impossible
  // byte.
  auto set = set_world(doc, "map", toml::Value("caf\xE9"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "`map` holds text that isn't valid UTF-8, which a TOML file can't hold");
  EXPECT_FALSE(add_entity(doc, rule("BP_\xFF", "zombie")));
  EXPECT_EQ(document_text(doc), DEMO);
}

TEST(Studio, AZombieRuleMakesTheNpcsBlockWithoutABindHeader) {
  Document doc = parsed(DEMO);
  auto added = add_entity(doc, rule("BP_Zombie_C", "zombie"));
  ASSERT_TRUE(added) << added.error();
  // add_entity answers with the id of the block that took the rule, which is how a caller learns
  // that a new one was made.
  EXPECT_EQ(*added, "demo.npcs");
  // In TOML the header [[block.bind.entity]] makes `bind` by itself, so no [block.bind] line is
  // expected between the block's keys and the rule.
  EXPECT_EQ(document_text(doc), DEMO +
                                    "\n[[block]]\nid = \"demo.npcs\"\nname = \"Demo's NPCs\"\nkind = \"npc_group\"\n"
                                    "gives = [\"entities\"]\n"
                                    "\n[[block.bind.entity]]\nclass = \"BP_Zombie_C\"\nkind = \"zombie\"\n");
}

TEST(Studio, TheSameClassIsReplacedAndAnIsARemovesEveryRuleThatNamesIt) {
  const std::string original = fixture_text();
  Document doc = parsed(original);
  // The class already has a rule, so the count stays at two. The replacement goes to the end of
  // the list, which leaves the skeletons' rule first.
  ASSERT_TRUE(add_entity(doc, rule("BP_Zombie_C", "walker")));
  auto listed = entities(doc);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].rule.is_a, "/Game/Enemies/Base");
  EXPECT_EQ(listed[1], (ListedRule{"demo.mobs", rule("BP_Zombie_C", "walker")}));

  // The is_a of the skeletons, and a class rule that happens to name it too.
  ASSERT_TRUE(add_entity(doc, rule("/Game/Enemies/Base", "odd")));
  // Names the same text as the rule just added, but by is_a. A match on either key counts, so
  // neither the "skeleton" nor the "odd" rule may be left, and the zombie rule moves up to first
  // place.
  ASSERT_TRUE(add_entity(doc, rule(std::nullopt, "brute", "/Game/Enemies/Base")));
  listed = entities(doc);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].rule, rule("BP_Zombie_C", "walker"));
  EXPECT_EQ(listed[1].rule, rule(std::nullopt, "brute", "/Game/Enemies/Base"));
}

TEST(Studio, RulesLeaveOutTeamZeroAndBlankTextsAndKeepSpaces) {
  struct Case {
    const char* name;
    EntityRule rule;
    std::string lines;
  };
  // A name of only a space and a tab counts as blank just like the empty health, and neither gets
  // a line. The team is left at its default, which isn't written either.
  EntityRule blank = rule("BP_A_C", "a");
  blank.name = " \t";
  blank.health = "";
  // Blankness only decides whether a text is written: one that has letters keeps its outer spaces.
  // The keys come in the writer's own order, so max_health stands before team although it is
  // assigned last here.
  EntityRule spaced = rule("BP_B_C", "b");
  spaced.name = "  Big Bob ";
  spaced.team = 3;
  spaced.max_health = "Stats.Max";
  const Case cases[] = {
      {"team 0 and a blank name", blank, "class = \"BP_A_C\"\nkind = \"a\"\n"},
      {"spaces kept", spaced,
       "class = \"BP_B_C\"\nkind = \"b\"\nname = \"  Big Bob \"\nmax_health = \"Stats.Max\"\nteam = 3\n"},
  };
  for (const Case& c : cases) {
    Document doc = parsed(DEMO);
    ASSERT_TRUE(add_entity(doc, c.rule)) << c.name;
    const std::string& text = document_text(doc);
    // Compared from the rule's header to the end of the text, so that an extra key before, between
    // or after the expected lines would fail.
    EXPECT_TRUE(text.ends_with("[[block.bind.entity]]\n" + c.lines)) << c.name << "\n" << text;
  }
}

TEST(Studio, ARuleNeedsAClassOrIsAAndThenAKind) {
  Document doc = parsed(DEMO);
  // Both parts are missing here, as a kind of three spaces is blank. The error has to name the
  // class, which shows that it is checked before the kind.
  auto no_class = add_entity(doc, rule(std::nullopt, "   "));
  ASSERT_FALSE(no_class);
  EXPECT_EQ(no_class.error(), "an entity rule needs a class or an is_a");
  // The escaped bytes are U+2003, an em space: blankness takes in Unicode spaces and not just
  // ASCII ones.
  auto no_kind = add_entity(doc, rule("BP_Zombie_C", " \xE2\x80\x83"));
  ASSERT_FALSE(no_kind);
  EXPECT_EQ(no_kind.error(), "an entity rule needs a kind, e.g. \"zombie\"");
  EXPECT_EQ(document_text(doc), DEMO);
}

TEST(Studio, TheEntityBlockIsTheFirstThatGivesEntities) {
  // Three candidates tell the rules apart. "demo.crowd" has the kind npc_group but doesn't give
  // entities, "demo.world" gives them, and so does "demo.more" later on. The choice goes by
  // `gives` and by file order, not by kind.
  const std::string text = DEMO +
                           "\n[[block]]\nid = \"demo.crowd\"\nkind = \"npc_group\"\ngives = [\"pose\"]\n"
                           "\n[[block]]\nid = \"demo.world\"\nkind = \"world\"\ngives = [\"collision\", \"entities\"]\n"
                           "\n[[block]]\nid = \"demo.more\"\ngives = [\"entities\"]\n";
  Document doc = parsed(text);
  auto added = add_entity(doc, rule("BP_Zombie_C", "zombie"));
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, "demo.world");
  // The rule has to land inside the chosen block, before the next [[block]] header. At the end of
  // the text it would belong to "demo.more", since TOML ties a sub-table to the latest block above
  // it.
  EXPECT_EQ(document_text(doc), inserted(text, "gives = [\"collision\", \"entities\"]\n",
                                         "\n[[block.bind.entity]]\nclass = \"BP_Zombie_C\"\nkind = \"zombie\"\n"));
}

TEST(Studio, RemovingAClassThatNoRuleNamesChangesNothing) {
  const std::string original = fixture_text();
  Document doc = parsed(original);
  // The second text differs from the fixture's class only by case, and the third is that rule's
  // kind. Rules are found by their exact class or is_a, not by kind.
  for (const char* text : {"BP_Nobody_C", "bp_zombie_c", "zombie", ""}) {
    auto removed = remove_entity(doc, text);
    // Finding no rule is a success that holds false, so the result and the value inside it are
    // checked apart.
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed) << text;
  }
  EXPECT_EQ(document_text(doc), original);
  auto removed = remove_entity(doc, "/Game/Enemies/Base");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  // Built in a lambda because rule() takes no health. The zombie rule has to come through with the
  // health it had in the fixture.
  EXPECT_EQ(entities(doc), (std::vector<ListedRule>{{"demo.mobs", [] {
                                                       EntityRule r = rule("BP_Zombie_C", "zombie");
                                                       r.health = "Health.Value";
                                                       return r;
                                                     }()}}));
}

TEST(Studio, WorldBindGivesOnlyTheWorldFieldsThatHoldValues) {
  // Three keys for three outcomes: player_follows_camera is listed as plain "true" without its odd
  // spacing or comment, camera isn't a world field, and map is one but holds a table where a value
  // is wanted.
  Document doc = parsed(DEMO +
                        "\n[[block]]\nid = \"demo.world\"\nkind = \"world\"\n"
                        "\n[block.bind]\nplayer_follows_camera =   true   # keep him\ncamera = \"Cam\"\n"
                        "\n[block.bind.map]\nname = \"a table\"\n");
  EXPECT_EQ(world_bind(doc), (std::vector<std::pair<std::string, std::string>>{{"player_follows_camera", "true"}}));
}

TEST(Studio, EntitiesOfEveryBlockInFileOrderSkippingRulesThatDontRead) {
  // Of the three rules, the one without a kind is skipped and doesn't stop the reading. The last
  // block has no id, so its rule is listed under an empty one, and the `extra` sub-table doesn't
  // keep that rule from being read.
  Document doc = parsed(DEMO +
                        "\n[[block]]\nid = \"a\"\n[[block.bind.entity]]\nclass = \"A1\"\nkind = \"k1\"\n"
                        "[[block.bind.entity]]\nclass = \"no kind\"\n"
                        "\n[[block]]\nname = \"no id\"\n[[block.bind.entity]]\nis_a = \"/B\"\nkind = \"k2\"\nteam = 7\n"
                        "[block.bind.entity.extra]\nx = 1\n");
  EntityRule b = rule(std::nullopt, "k2", "/B");
  b.team = 7;
  EXPECT_EQ(entities(doc), (std::vector<ListedRule>{{"a", rule("A1", "k1")}, {"", b}}));
}

TEST(Studio, ProblemsAreTheCheckSplitIntoLines) {
  const std::string valid = fixture_text();
  EXPECT_EQ(problems(parsed(valid)), std::vector<std::string>{});

  Document doc = parsed(valid);
  // add_entity accepts both of these rules. It only insists on a class or is_a and a kind, while
  // finer faults are left for problems() to report, one line for each here.
  ASSERT_TRUE(add_entity(doc, rule("BP_Zombie_C", "Zombie")));         // a kind that isn't lowercase
  ASSERT_TRUE(add_entity(doc, rule("BP_Bat_C", "bat", "/Game/Bat")));  // both class and is_a
  auto two = problems(doc);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NE(two[0].find("Zombie"), std::string::npos) << two[0];
  EXPECT_NE(two[1].find("keep one"), std::string::npos) << two[1];
}

TEST(Studio, ProblemsOfTextThatNoLongerReadsComeLineByLine) {
  // The document reads; the manifest reader refuses one value: five lines,
  // none empty, carriage returns dropped.
  Document doc = parsed("[router]\r\nid = \"demo\"\r\nname = 5\r\n");
  auto lines = problems(doc);
  ASSERT_EQ(lines.size(), 5u);
  // Column 8 is where the 5 stands: four letters, a space, the equals sign and a space come before
  // it.
  EXPECT_EQ(lines[0], "TOML parse error at line 3, column 8");
  EXPECT_EQ(lines[2], "3 | name = 5");
  for (const auto& line : lines) EXPECT_EQ(line.find('\r'), std::string::npos);
}

TEST(Studio, ParsingNeedsTomlAndARouterTable) {
  struct Case {
    const char* text;
    const char* error_start;
  };
  // The first case fails as TOML and leaves the column open. The others are valid TOML, but
  // `router` is missing, inline, a number or an array of tables, and all four get the same answer.
  const Case cases[] = {
      {"[router\nid = 1\n", "TOML parse error at line 1, column "},
      {"", "router.toml has no [router] table"},
      {"router = { id = \"x\" }\n", "router.toml has no [router] table"},
      {"router = 5\n", "router.toml has no [router] table"},
      {"[[router]]\nid = \"x\"\n", "router.toml has no [router] table"},
  };
  for (const Case& c : cases) {
    auto doc = parse_document(c.text);
    ASSERT_FALSE(doc) << c.text;
    // rfind with position 0 can only match at the very start, so this checks a prefix without
    // searching the rest of the text.
    EXPECT_EQ(doc.error().rfind(c.error_start, 0), 0u) << doc.error();
  }
  // Neither text has a [router] header. TOML still makes the table from the sub-table's header or
  // from the dotted key, and that is enough.
  EXPECT_TRUE(parse_document("[router.launch]\nexe = \"x\"\n"));  // a table its sub-table makes
  EXPECT_TRUE(parse_document("router.id = \"x\"\n"));             // or dotted keys
}

TEST(Studio, EditsThatWouldRewriteInlineValuesAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    std::string text;
    bool world;   // set_world is refused
    bool entity;  // add_entity is refused
    std::string error;
  };
  // The inline `block` lines go before DEMO because a key after the [router] header would belong
  // to that table. The two flags differ when an edit doesn't touch the refused value: the
  // array-of-tables bind sits in a block that doesn't give entities, so add_entity makes a block
  // of its own.
  const Case cases[] = {
      {"block as an inline array", "block = [{ id = \"demo.world\", kind = \"world\" }]\n" + DEMO, true, true,
       REFUSED_BLOCK},
      {"block as a value", "block = 3\n" + DEMO, true, true, REFUSED_BLOCK},
      {"block as a table", DEMO + "[block]\nid = \"x\"\n", true, true, REFUSED_BLOCK},
      {"inline bind of the world",
       DEMO + "[[block]]\nid = \"w\"\nkind = \"world\"\ngives = [\"entities\"]\nbind = { map = \"L\" }\n", true, true,
       REFUSED_BIND},
      {"bind as an array of tables", DEMO + "[[block]]\nkind = \"world\"\n[[block.bind]]\nmap = \"L\"\n", true, false,
       REFUSED_BIND},
      {"inline entity array",
       DEMO +
           "[[block]]\nid = \"n\"\ngives = [\"entities\"]\n[block.bind]\nentity = [{ class = \"A\", kind = \"a\" }]\n",
       false, true, REFUSED_ENTITY},
  };
  for (const Case& c : cases) {
    Document doc = parsed(c.text);
    // The readers treat values not written as tables as empty, even where an inline one holds a
    // map or a rule, so they show just what the edits could change.
    EXPECT_TRUE(world_bind(doc).empty()) << c.name;
    EXPECT_TRUE(entities(doc).empty()) << c.name;
    // Removing a field is refused just like setting it, since either would have to rewrite the
    // inline value.
    for (bool with_value : {true, false}) {
      auto set = set_world(doc, "map", with_value ? std::optional(toml::Value("L2")) : std::nullopt);
      EXPECT_EQ(!set, c.world) << c.name;
      if (c.world) {
        // The check above isn't fatal, so a wrong outcome gets this far, and error() may only be
        // asked of a result that failed.
        if (!set) {
          EXPECT_EQ(set.error(), c.error) << c.name;
        }
        EXPECT_EQ(document_text(doc), c.text) << c.name;
      }
      // In the cases where set_world is accepted it has changed the document, so the next edit
      // starts again from the case's own text.
      doc = parsed(c.text);
    }
    auto added = add_entity(doc, rule("A", "zombie"));
    EXPECT_EQ(!added, c.entity) << c.name;
    if (c.entity) {
      if (!added) {
        EXPECT_EQ(added.error(), c.error) << c.name;
      }
      EXPECT_EQ(document_text(doc), c.text) << c.name;
    }
    // Removing reads these as holding no rules: nothing to change.
    doc = parsed(c.text);
    auto removed = remove_entity(doc, "A");
    ASSERT_TRUE(removed) << c.name;
    EXPECT_FALSE(*removed) << c.name;
    EXPECT_EQ(document_text(doc), c.text) << c.name;
  }
}

TEST(Studio, ARefusalHalfwayUndoesTheStepsBeforeIt) {
  struct Case {
    const char* name;
    std::string text;
    // One signature for both edits. add_entity returns a block id on success, so its lambda drops
    // the id and passes only the error on.
    std::function<korvex::Result<void, std::string>(Document&)> edit;
    std::string error;
  };
  // In the first case class "A" has a rule in block "a", while the new one belongs in "n", the
  // first block that gives entities. The inline bind of "n" is the obstacle, so the old rule has
  // to be back in "a" after the refusal.
  const Case cases[] = {
      {"the old rule of the class goes back",
       DEMO + "[[block]]\nid = \"a\"\n[[block.bind.entity]]\nclass = \"A\"\nkind = \"a\"\n"
              "[[block]]\nid = \"n\"\ngives = [\"entities\"]\nbind = { map = \"L\" }\n",
       [](Document& doc) -> korvex::Result<void, std::string> {
         auto added = add_entity(doc, rule("A", "zombie"));
         if (!added) return korvex::Err{added.error()};
         return korvex::ok();
       },
       REFUSED_BIND},
      {"a world field that holds a table",
       DEMO + "[[block]]\nid = \"a\"\nkind = \"world\"\n[block.bind.map]\nname = \"x\"\n",
       [](Document& doc) { return set_world(doc, "map", toml::Value("L")); },
       "Redira Ravoze can't change `block.bind.map`: the key holds a table"},
  };
  for (const Case& c : cases) {
    Document doc = parsed(c.text);
    auto edited = c.edit(doc);
    ASSERT_FALSE(edited) << c.name;
    EXPECT_EQ(edited.error(), c.error) << c.name;
    EXPECT_EQ(document_text(doc), c.text) << c.name;
    // The text alone could be right while the parsed tree behind it isn't. The number of blocks in
    // the document's own tree is compared with that of a fresh parse of its text.
    EXPECT_EQ(toml::parse(document_text(doc))->root().find("block")->as_array()->size(),
              doc.root().find("block")->as_array()->size())
        << c.name;
  }
}

// The lines only the first text has and the lines only the second has, by a
// longest common subsequence of lines (what `diff` shows as - and +).
std::pair<std::vector<std::string>, std::vector<std::string>> line_diff(const std::string& a, const std::string& b) {
  // getline drops the newline, so two texts that differ only in a final line end give no
  // difference here.
  auto split = [](const std::string& t) {
    std::vector<std::string> lines;
    std::istringstream in(t);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const auto x = split(a), y = split(b);
  // lcs[i][j] is the number of lines that x from i on and y from j on have in common. The extra
  // row and column stay zero and stand for a text that is used up.
  std::vector<std::vector<int>> lcs(x.size() + 1, std::vector<int>(y.size() + 1));
  // Filled from the end, because a cell needs its neighbors below and to the right. Testing `i-- >
  // 0` lets the unsigned index reach 0 without wrapping around inside the loop.
  for (std::size_t i = x.size(); i-- > 0;)
    for (std::size_t j = y.size(); j-- > 0;)
      lcs[i][j] = x[i] == y[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  std::vector<std::string> removed, added;
  std::size_t i = 0, j = 0;
  // Walks both texts from the start, taking equal lines together. On a tie the added line goes
  // first: for "p, q" against "p, r", p matches, then r is added and q removed. The end of x is
  // tested before the table is read, as row i + 1 wouldn't exist there.
  while (i < x.size() || j < y.size()) {
    if (i < x.size() && j < y.size() && x[i] == y[j]) {
      ++i, ++j;
    } else if (j < y.size() && (i == x.size() || lcs[i][j + 1] >= lcs[i + 1][j])) {
      added.push_back(y[j++]);
    } else {
      removed.push_back(x[i++]);
    }
  }
  return {removed, added};
}

TEST(Studio, TheSavedFileDiffersOnlyInTheLinesTheEditsTouched) {
  const fs::path folder = korvex_testing::scratch_folder("studio-diff");
  const fs::path path = folder / "router.toml";
  const std::string original = fixture_text();
  // The edits are made on a copy in a scratch folder, because save writes over the path it is
  // given.
  ASSERT_TRUE(korvex_platform::files::write_whole(path, original));

  auto doc = open(path);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_TRUE(set_world(*doc, "map", toml::Value("Level02")));
  ASSERT_TRUE(set_world(*doc, "player", toml::Value("BP_Hero_C")));
  ASSERT_TRUE(add_entity(*doc, rule("BP_Bat_C", "bat")));
  ASSERT_TRUE(remove_entity(*doc, "/Game/Enemies/Base"));
  ASSERT_TRUE(save(*doc, path));

  const std::string saved = read_file(path);
  // The file has to hold the document's text byte for byte, which also shows that saving doesn't
  // translate line ends.
  EXPECT_EQ(saved, document_text(*doc));
  const auto [removed, added] = line_diff(original, saved);
  // The new rule's header and the blank line above it match the removed
  // rule's, as `diff` matches them too. The comment above `map` stays.
  EXPECT_EQ(removed, (std::vector<std::string>{"map = \"Level01\"", "is_a = \"/Game/Enemies/Base\"",
                                               "kind = \"skeleton\"", "team = 2"}));
  // The diff works on whole lines, so the changed map is in both lists, while the player, which
  // the fixture doesn't set, is only in this one.
  EXPECT_EQ(added, (std::vector<std::string>{"map = \"Level02\"", "player = \"BP_Hero_C\"", "class = \"BP_Bat_C\"",
                                             "kind = \"bat\""}));
  EXPECT_EQ(problems(*doc), std::vector<std::string>{});
}

// Every edit on a router commented everywhere (above keys, after values,
// between tables) changes the lines it must and no other: a value replaced
// keeps the comments above and beside its key, a field or rule removed takes
// the comment lines directly above it along, and a rule replaced keeps its
// comments as it moves to the end of the list.
TEST(Studio, EditsOfACommentedRouterChangeOnlyTheirOwnLines) {
  const std::string original = read_file(fs::path(KORVEX_CORE_FIXTURES) / "studio" / "commented.toml");
  using Lines = std::vector<std::string>;
  // The edits return different results, so each lambda boils its own down to a bool. For a
  // removal, value_or(false) makes an error and "no such rule" fail alike.
  struct Case {
    const char* name;
    std::function<bool(Document&)> edit;
    Lines removed;
    Lines added;
  };
  const Case cases[] = {
      {"a world field replaced",
       [](Document& doc) { return bool(set_world(doc, "map", toml::Value("Other_Map"))); },
       {"map = \"Demo_Map\"  # its asset name"},
       {"map = \"Other_Map\"  # its asset name"}},
      {"a world field set to what it holds",
       [](Document& doc) { return bool(set_world(doc, "player", toml::Value("BP_Hero_C"))); },
       {},
       {}},
      {"a boolean world field replaced",
       [](Document& doc) { return bool(set_world(doc, "player_follows_camera", toml::Value(true))); },
       {"player_follows_camera = false  # the camera stays put"},
       {"player_follows_camera = true  # the camera stays put"}},
      {"a world field added",
       [](Document& doc) { return bool(set_world(doc, "hide_game_view", toml::Value(false))); },
       {},
       {"hide_game_view = false"}},
      {"a world field removed",
       [](Document& doc) { return bool(set_world(doc, "player", std::nullopt)); },
       {"# the pawn the player steers", "  # (its class, not an instance)",
        "player = \"BP_Hero_C\"   # set by the kit"},
       {}},
      {"a rule added",
       [](Document& doc) { return bool(add_entity(doc, rule("BP_Bat_C", "bat"))); },
       {},
       {"", "[[block.bind.entity]]", "class = \"BP_Bat_C\"", "kind = \"bat\""}},
      {"a rule removed",
       [](Document& doc) { return remove_entity(doc, "/Game/Enemies/Base").value_or(false); },
       {"", "# the bony ones", "[[block.bind.entity]]", "is_a = \"/Game/Enemies/Base\"", "kind = \"skeleton\"",
        "team = 2               # their own side"},
       {}},
  };
  for (const Case& c : cases) {
    Document doc = parsed(original);
    ASSERT_TRUE(c.edit(doc)) << c.name;
    const auto [removed, added] = line_diff(original, document_text(doc));
    EXPECT_EQ(removed, c.removed) << c.name << "\n" << document_text(doc);
    EXPECT_EQ(added, c.added) << c.name << "\n" << document_text(doc);
    // Beyond touching the right lines, each edit has to leave a router that passes the manifest
    // check.
    EXPECT_EQ(problems(doc), Lines{}) << c.name;
  }
}

TEST(Studio, AReplacedRuleKeepsItsCommentsAndGoesLast) {
  const std::string original = read_file(fs::path(KORVEX_CORE_FIXTURES) / "studio" / "commented.toml");
  Document doc = parsed(original);
  auto added = add_entity(doc, rule("BP_Zombie_C", "walker"));
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, "kit.mobs");
  // The class and its comment stay as written, the kind takes its new value
  // beside its comment, `health` (which the new rule hasn't) goes.
  std::string expected = original;
  const std::string zombie =
      "\n# the slow ones\n[[block.bind.entity]]\nclass = \"BP_Zombie_C\"  # the walking dead\n"
      "kind = \"zombie\"        # the kind scripts see\nhealth = \"Health.Value\"\n";
  // The cut starts with the blank line above the comment, so the rules around it close up as they
  // would after a removal. The same lines, with the new kind and without health, go in below the
  // skeletons' last line.
  expected.erase(expected.find(zombie), zombie.size());
  const std::string last = "team = 2               # their own side\n";
  expected.insert(expected.find(last) + last.size(),
                  "\n# the slow ones\n[[block.bind.entity]]\nclass = \"BP_Zombie_C\"  # the walking dead\n"
                  "kind = \"walker\"        # the kind scripts see\n");
  EXPECT_EQ(document_text(doc), expected);
  EXPECT_EQ(entities(doc), (std::vector<ListedRule>{{"kit.mobs",
                                                     [] {
                                                       // The skeletons' rule now comes first. Its team has
                                                       // to be set by hand, as rule() has no parameter for
                                                       // it.
                                                       EntityRule r =
                                                           rule(std::nullopt, "skeleton", "/Game/Enemies/Base");
                                                       r.team = 2;
                                                       return r;
                                                     }()},
                                                    {"kit.mobs", rule("BP_Zombie_C", "walker")}}));

  // The last rule replaced stays where it is; its is_a goes, its class comes.
  Document again = parsed(original);
  // The class given here is the text that the skeletons' rule has as its is_a, so that rule counts
  // as the one to replace.
  ASSERT_TRUE(add_entity(again, rule("/Game/Enemies/Base", "bones")));
  std::string bones = original;
  // `kind` keeps its line and takes the new value, `is_a` and `team` go, the latter with the
  // comment beside it, and `class` is added after the keys that stayed.
  bones.replace(
      bones.find("is_a = \"/Game/Enemies/Base\"\nkind = \"skeleton\"\nteam = 2               # their own side\n"),
      std::string("is_a = \"/Game/Enemies/Base\"\nkind = \"skeleton\"\nteam = 2               # their own side\n")
          .size(),
      "kind = \"bones\"\nclass = \"/Game/Enemies/Base\"\n");
  EXPECT_EQ(document_text(again), bones);
}

TEST(Studio, OpenAndSaveNameThePathInTheirErrors) {
  const fs::path folder = korvex_testing::scratch_folder("studio-files");
  auto missing = open(folder / "none.toml");
  ASSERT_FALSE(missing);
  // Error 2 means a missing file both as ENOENT on POSIX systems and as a Windows error code, so
  // one number serves them all.
  EXPECT_EQ(missing.error(),
            files::display_path(folder / "none.toml") + ": " + korvex_platform::files::os_error_text(2));

  ASSERT_TRUE(korvex_platform::files::write_whole(folder / "broken.toml", "[router\n"));
  auto broken = open(folder / "broken.toml");
  ASSERT_FALSE(broken);
  // A parse error comes as it is, starting with its place in the text; only file errors open with
  // the path.
  EXPECT_EQ(broken.error().rfind("TOML parse error at line 1", 0), 0u) << broken.error();

  Document doc = parsed(DEMO);
  // The parent folder doesn't exist, and save has to fail rather than make it. Only the path and
  // the colon are compared, since the system's wording after them varies.
  auto unsaved = save(doc, folder / "no folder" / "router.toml");
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().rfind(files::display_path(folder / "no folder" / "router.toml") + ": ", 0), 0u)
      << unsaved.error();
}

TEST(Studio, ASaveThatFailsLeavesTheFileAsItWas) {
  const fs::path folder = korvex_testing::scratch_folder("studio-save-cut");
  const fs::path path = folder / "router.toml";
  const std::string original = fixture_text();
  ASSERT_TRUE(korvex_platform::files::write_whole(path, original));
  auto doc = open(path);
  ASSERT_TRUE(doc);
  // Each new rule adds 51 or 52 bytes, about 1030 in all, so the new text is far longer than the
  // ten extra bytes allowed below, while the old text would still fit.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(add_entity(*doc, rule("BP_" + std::to_string(i) + "_C", "k")));
  {
    // Every file stops growing before the new text is whole.
    auto limit = korvex_testing::FileSizeLimit::start(original.size() + 10);
    // Where the limit can't be set up, the failure can't be provoked, so the test is skipped and
    // not passed.
    if (!limit) GTEST_SKIP() << "no file size limit to inject here: " << limit.error();
    auto saved = save(*doc, path);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind(files::display_path(path) + ": ", 0), 0u) << saved.error();
  }
  // Reached after the braces have ended the limit's lifetime. The old text has to be whole, not
  // cut short or partly overwritten.
  EXPECT_EQ(read_file(path), original);
  // Exactly one entry, router.toml itself, may be in the folder, so a failed save also has to
  // clear away whatever it wrote beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "a temporary file was left";
}

}  // namespace
}  // namespace korvex_core::studio
