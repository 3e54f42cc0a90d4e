// The editable document: every byte an edit does not touch stays, comments
// included; edits land where a person would put them.
#include <gtest/gtest.h>

#include <string>

#include "korvex/records/toml/document.hpp"

namespace toml = korvex_records::toml;

namespace {

// The ASSERT macros return without a value, so a helper that returns a document has to check with
// EXPECT. The result is unwrapped right after the check, so a test must pass a text that parses.
toml::Document open(const std::string& text) {
  auto doc = toml::Document::parse(text);
  EXPECT_TRUE(doc) << doc.error().message;
  return std::move(*doc);
}

// Changes the first occurrence of `from`. A missing `from` ends this helper, not the test that
// called it, which would go on with `text` unchanged and fail again at its own comparison.
void replace_once(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

toml::Value strings(std::initializer_list<const char*> items) {
  toml::Array a;
  for (const char* s : items) a.push_back(toml::Value(s));
  return toml::Value(std::move(a));
}

// The tests below look up snippets of this text and splice expected edits into it, so a snippet
// they search for must stay unique here. Its first line ends in \r\n and the rest in \n, and edits
// are expected to write \n. The first block has a [block.bind] header of its own, while the second
// has none: its `bind` exists through [[block.bind.entity]] alone.
const char* const COMMENTED =
    "# Demo router, kept by hand\r\n"
    "[router]\n"
    "id = \"demo\"     # the id\n"
    "name = 'Demo'\n"
    "version = \"0.1.0\"\n"
    "tested_builds = [ 0x10,\n"
    "  0o17, # odd\n"
    "]\n"
    "\n"
    "  [router.link]\n"
    "  protocol = \"korvex\"\n"
    "\n"
    "# the world\n"
    "[[block]]\n"
    "id = \"demo.world\"\n"
    "kind = \"world\"\n"
    "cost = { ram_gb = 1.5 }\n"
    "\n"
    "[block.bind]\n"
    "# the level to open\n"
    "map = \"Level01\"\n"
    "anchor = [1e3, 0, -0.0, inf]\n"
    "\n"
    "[[block]]\n"
    "id = \"demo.npcs\"\n"
    "gives = [\"entities\"]\n"
    "\n"
    "# zombies\n"
    "[[block.bind.entity]]\n"
    "class = \"BP_Zombie_C\"\n"
    "kind = \"zombie\"\n"
    "\n"
    "# keep me\n"
    "[[block.bind.entity]]\n"
    "class = \"BP_Skel_C\"\n"
    "kind = \"skeleton\"\n"
    "team = 2\n"
    "# trailing words\n";

TEST(TomlDocument, RendersAnUneditedTextByteForByte) {
  // Besides the commented fixture, the texts are an empty one, one with a byte order mark and no
  // final line break, and one with \r\n throughout. A document that printed its tree anew would
  // lose such details.
  for (const char* text : {COMMENTED, "", "\xEF\xBB\xBFkey = 1", "a = 1\r\n\r\n# c\r\n[b]\r\n"}) {
    toml::Document doc = open(text);
    EXPECT_EQ(doc.text(), text);
  }
}

TEST(TomlDocument, SettingAWorldFieldInAFileWithoutBlocks) {
  toml::Document doc = open("[router]\nid = \"demo\"\nname = \"Demo\"\n");
  toml::Table block;
  block.insert("id", toml::Value("demo.world"));
  block.insert("name", toml::Value("Demo's World"));
  block.insert("kind", toml::Value("world"));
  block.insert("gives", strings({"layer:color+depth", "collision"}));
  // The steps build on each other: the path {"block", 0} used below names an entry that exists
  // once this call has appended it.
  ASSERT_TRUE(doc.append_table({}, "block", std::move(block)));
  // With `true` the header shows only while the table has keys of its own, so it is the `set` on
  // the next line that brings [block.bind] into the text.
  ASSERT_TRUE(doc.add_table({{"block", 0}, "bind"}, true));
  ASSERT_TRUE(doc.set({{"block", 0}, "bind"}, "map", toml::Value("Level01")));
  EXPECT_EQ(doc.text(),
            "[router]\nid = \"demo\"\nname = \"Demo\"\n"
            "\n"
            "[[block]]\n"
            "id = \"demo.world\"\n"
            "name = \"Demo's World\"\n"
            "kind = \"world\"\n"
            "gives = [\"layer:color+depth\", \"collision\"]\n"
            "\n"
            "[block.bind]\n"
            "map = \"Level01\"\n");
}

TEST(TomlDocument, AnImplicitTablesHeaderStaysOnlyWhileItHoldsKeys) {
  const std::string text = "[router]\nid = \"demo\"\n\n[[block]]\nid = \"demo.npcs\"\n";
  toml::Document doc = open(text);
  const toml::TablePath bind = {{"block", 0}, "bind"};
  ASSERT_TRUE(doc.add_table(bind, true));
  // A table without keys leaves no trace in the text, although edits can already address it by its
  // path.
  EXPECT_EQ(doc.text(), text);
  toml::Table rule;
  rule.insert("kind", toml::Value("zombie"));
  // The header [[block.bind.entity]] already implies `bind`, so no [block.bind] line is written
  // for it.
  ASSERT_TRUE(doc.append_table(bind, "entity", std::move(rule)));
  const std::string with_rule = text + "\n[[block.bind.entity]]\nkind = \"zombie\"\n";
  EXPECT_EQ(doc.text(), with_rule);

  // Now `bind` holds a key and needs its header. It has to stand before [[block.bind.entity]],
  // because a key written after that line would belong to the entity.
  ASSERT_TRUE(doc.set(bind, "map", toml::Value("L")));
  EXPECT_EQ(doc.text(), text + "\n[block.bind]\nmap = \"L\"\n\n[[block.bind.entity]]\nkind = \"zombie\"\n");
  // Taking the last key away takes the header and its blank line too, which gives back the text
  // from before the `set`.
  EXPECT_TRUE(doc.remove(bind, "map"));
  EXPECT_EQ(doc.text(), with_rule);

  // A header the file wrote itself stays.
  toml::Document own = open("[a]\nx = 1\n");
  EXPECT_TRUE(own.remove({"a"}, "x"));
  EXPECT_EQ(own.text(), "[a]\n");
}

TEST(TomlDocument, SetAddsAfterTheKeysRewritesInPlaceAndRemoveTakesCommentsAlong) {
  toml::Document doc = open(COMMENTED);
  const toml::TablePath bind = {{"block", 0}, "bind"};
  // A new key goes on its own line after the last key of its table, here `anchor`, and before the
  // blank line that separates the next [[block]].
  ASSERT_TRUE(doc.set(bind, "hide_game_view", toml::Value(false)));
  std::string added = COMMENTED;
  std::string anchor_line = "anchor = [1e3, 0, -0.0, inf]\n";
  // The position found plus the length of the line is the first byte after that line, where the
  // new one is spliced in.
  added.insert(added.find(anchor_line) + anchor_line.size(), "hide_game_view = false\n");
  EXPECT_EQ(doc.text(), added);

  ASSERT_TRUE(doc.set(bind, "hide_game_view", toml::Value(true)));
  std::string rewritten = added;
  replace_once(rewritten, "hide_game_view = false", "hide_game_view = true");
  EXPECT_EQ(doc.text(), rewritten);

  // Of an existing key only the value changes; the comment above it stays.
  ASSERT_TRUE(doc.set(bind, "map", toml::Value("Level02")));
  std::string remapped = rewritten;
  // Both strings carry the comment line, so the search also proves that it stands directly above
  // the key before the edit.
  replace_once(remapped, "# the level to open\nmap = \"Level01\"", "# the level to open\nmap = \"Level02\"");
  EXPECT_EQ(doc.text(), remapped);

  EXPECT_TRUE(doc.remove(bind, "hide_game_view"));
  // The key went with the call above, so a second removal finds nothing and reports false.
  EXPECT_FALSE(doc.remove(bind, "hide_game_view"));
  EXPECT_FALSE(doc.remove({{"block", 0}}, "bind"));  // a table, not a value
  // Starting again from the fixture shows that adding, rewriting and removing `hide_game_view`
  // leaves no byte behind; the changed level name is the one difference.
  std::string expected = COMMENTED;
  replace_once(expected, "map = \"Level01\"", "map = \"Level02\"");
  EXPECT_EQ(doc.text(), expected);
}

// A value set anew changes the value's bytes and nothing else: the key as
// written, the spacing, the comments above and beside it, a value that spans
// lines; setting the value a key holds already changes nothing.
TEST(TomlDocument, SettingAKeyChangesOnlyItsValue) {
  struct Case {
    const char* name;
    std::string text;
    // The key by its meaning, not its spelling: the case written as "map" in quotes is still set
    // through plain map.
    const char* key;
    toml::Value value;
    std::string expected;
  };
  // A changed value is written in the writer's own form, so 'Demo' in single quotes becomes "New"
  // in double quotes. Whether it changed is judged by value and not by bytes: 0x10 set to 16 is
  // the same number and stays 0x10, and 'Same' keeps its single quotes.
  const Case cases[] = {
      {"comments above and beside", "[b]\n# the map\n  # that the kit opens\nmap = \"Demo_Map\"   # its name\nx = 1\n",
       "map", toml::Value("Other"), "[b]\n# the map\n  # that the kit opens\nmap = \"Other\"   # its name\nx = 1\n"},
      {"key and spacing as written", "[b]\n\"map\"\t=  'Demo' #c\r\n", "map", toml::Value("New"),
       "[b]\n\"map\"\t=  \"New\" #c\r\n"},
      {"another kind of value", "[b]\nflag = \"yes\" # was a text\n", "flag", toml::Value(true),
       "[b]\nflag = true # was a text\n"},
      {"a value over several lines", "[b]\nlist = [\n  1, # one\n  2,\n] # done\ny = 2\n", "list",
       toml::Value::integer(3), "[b]\nlist = 3 # done\ny = 2\n"},
      {"a dotted key", "[b]\na.map = 1 # dotted\n", "map", toml::Value::integer(2), "[b]\na.map = 2 # dotted\n"},
      {"the last line without a line break", "[b]\n# c\nmap = 1", "map", toml::Value::integer(2), "[b]\n# c\nmap = 2"},
      {"the same value again", "[b]\nmap = 'Same'   # kept as written\nn = 0x10\n", "map", toml::Value("Same"),
       "[b]\nmap = 'Same'   # kept as written\nn = 0x10\n"},
      {"the same number again", "[b]\nn = 0x10 # hex\n", "n", toml::Value::integer(16), "[b]\nn = 0x10 # hex\n"},
  };
  for (const Case& c : cases) {
    toml::Document doc = open(c.text);
    // `a.map` under [b] lies in a table `a` inside `b`, so this case needs the longer path. It is
    // picked out by its name, which must match the table above; the string_view makes the
    // comparison one of characters rather than of pointers.
    const bool dotted = std::string_view(c.name) == "a dotted key";
    const toml::TablePath path = dotted ? toml::TablePath{"b", "a"} : toml::TablePath{"b"};
    ASSERT_TRUE(doc.set(path, c.key, c.value)) << c.name;
    EXPECT_EQ(doc.text(), c.expected) << c.name;
  }
}

TEST(TomlDocument, RemoveTakesOnlyTheCommentLinesDirectlyAbove) {
  // The two comment lines touching `map` go with it, whatever their indentation, and so does the
  // comment behind its value. The blank line ends the search upwards, so the words about the
  // camera stay.
  toml::Document doc =
      open("[b]\n# about the camera\n\n# the level\n  # to open\n  map = \"L\"   # trailing\nplayer = \"P\"\n");
  EXPECT_TRUE(doc.remove({"b"}, "map"));
  EXPECT_EQ(doc.text(), "[b]\n# about the camera\n\nplayer = \"P\"\n");
  // The last line of a text without a final line break.
  toml::Document last = open("[b]\nx = 1\ny = 2");
  // The removed line has no line break of its own, so the one before it goes instead and the text
  // still ends without one.
  EXPECT_TRUE(last.remove({"b"}, "y"));
  EXPECT_EQ(last.text(), "[b]\nx = 1");
}

TEST(TomlDocument, VersionAndContributorsChangeAndNothingElse) {
  toml::Document doc = open(COMMENTED);
  ASSERT_TRUE(doc.set({"router"}, "version", toml::Value("0.1.1")));
  // The last key of [router] is `tested_builds`, whose array ends two lines below its key. The new
  // key has to follow the closing bracket, not the line the array begins on.
  ASSERT_TRUE(doc.set({"router"}, "contributors", strings({"Ann"})));
  std::string expected = COMMENTED;
  replace_once(expected, "version = \"0.1.0\"", "version = \"0.1.1\"");
  std::string after = "  0o17, # odd\n]\n";
  expected.insert(expected.find(after) + after.size(), "contributors = [\"Ann\"]\n");
  EXPECT_EQ(doc.text(), expected);
  // An array is given as it stands in the text, with its line breaks and the comment inside, while
  // the string on the next line comes without its quotes.
  EXPECT_EQ(doc.value_text(*doc.table({"router"})->find("tested_builds")), "[ 0x10,\n  0o17, # odd\n]");
  EXPECT_EQ(doc.value_text(*doc.table({"router"})->find("name")), "Demo");
}

TEST(TomlDocument, DroppedArrayEntriesGoWithTheirComments) {
  toml::Document doc = open(COMMENTED);
  const toml::TablePath bind = {{"block", 1}, "bind"};
  // The predicate says which entries to keep, and the call returns how many it dropped. A rule
  // without a `class` is kept, and the null check has to come first because the string is read
  // through the same pointer.
  std::size_t removed = doc.retain_tables(bind, "entity", [](const toml::Table& rule) {
    const toml::Value* cls = rule.find("class");
    return cls == nullptr || *cls->as_string() != "BP_Zombie_C";
  });
  EXPECT_EQ(removed, 1u);
  std::string expected = COMMENTED;
  // The blank line above the comment is part of the cut, so a single blank line is left between
  // `gives` and "# keep me".
  std::string cut = "\n# zombies\n[[block.bind.entity]]\nclass = \"BP_Zombie_C\"\nkind = \"zombie\"\n";
  expected.erase(expected.find(cut), cut.size());
  EXPECT_EQ(doc.text(), expected);
  // After the drop the former second entity has index 0. Its text begins after the header and ends
  // with its last key, so neither "# keep me" nor "# trailing words" is in it.
  EXPECT_EQ(doc.table_text({{"block", 1}, "bind", {"entity", 0}}),
            "class = \"BP_Skel_C\"\nkind = \"skeleton\"\nteam = 2\n");

  toml::Table rule;
  rule.insert("class", toml::Value("BP_Bat_C"));
  rule.insert("kind", toml::Value("bat"));
  ASSERT_TRUE(doc.append_table(bind, "entity", std::move(rule)));
  // The new entry follows the last key of the last entity, ahead of the comment that closes the
  // file.
  expected.insert(expected.find("# trailing words"), "\n[[block.bind.entity]]\nclass = \"BP_Bat_C\"\nkind = \"bat\"\n");
  EXPECT_EQ(doc.text(), expected);
}

TEST(TomlDocument, AMovedEntryTakesItsCommentsAndSubTablesAlong) {
  struct Case {
    const char* name;
    std::string text;
    // Counts the entries of the array from 0, as they stand before the move.
    std::size_t index;
    std::string expected;
  };
  // A moved entry lands right behind the keys of the last one, so "# after the third" stays at the
  // end of the run. Blank lines are put between the moved pieces, even before [a.sub], which had
  // none, and a text without a final line break gains one. Moving the entry that is last already
  // changes nothing, not even the missing blank line between the two.
  const Case cases[] = {
      {"the first of three, commented above and beside",
       "[root]\nx = 1\n\n# the first\n[[a]]\nid = 1 # one\n\n[[a]]\nid = 2\n\n# the third\n[[a]]\nid = 3\n"
       "# after the third\n\n[z]\ny = 1\n",
       0,
       "[root]\nx = 1\n\n[[a]]\nid = 2\n\n# the third\n[[a]]\nid = 3\n\n# the first\n[[a]]\nid = 1 # one\n"
       "# after the third\n\n[z]\ny = 1\n"},
      {"with a sub-table, at the start of the text", "# first\n[[a]]\nid = 1\n[a.sub]\nk = 1\n\n[[a]]\nid = 2", 0,
       "[[a]]\nid = 2\n\n# first\n[[a]]\nid = 1\n\n[a.sub]\nk = 1\n"},
      {"the last stays", "[[a]]\nid = 1\n[[a]]\nid = 2 # two\n", 1, "[[a]]\nid = 1\n[[a]]\nid = 2 # two\n"},
      {"line breaks of the text", "[[a]]\r\nid = 1\r\n\r\n[[a]]\r\nid = 2\r\n", 0,
       "[[a]]\r\nid = 2\r\n\r\n[[a]]\r\nid = 1\r\n"},
  };
  for (const Case& c : cases) {
    toml::Document doc = open(c.text);
    ASSERT_TRUE(doc.move_table_last({}, "a", c.index)) << c.name;
    EXPECT_EQ(doc.text(), c.expected) << c.name;
  }
  toml::Document doc = open("[[a]]\nid = 1\n");
  // Index 1 is past the single entry, `id` is a key of that entry and not of the root, and `b`
  // does not exist. Each call is refused and the text stays.
  EXPECT_FALSE(doc.move_table_last({}, "a", 1));
  EXPECT_FALSE(doc.move_table_last({}, "id", 0));
  EXPECT_FALSE(doc.move_table_last({}, "b", 0));
  EXPECT_EQ(doc.text(), "[[a]]\nid = 1\n");
}

TEST(TomlDocument, AMovedEntryKeepsTheHeaderAnEditWroteForItsTable) {
  // The header of an implicit table written by an edit goes again with the
  // table's last key, wherever the table was moved in the meantime.
  const std::string text = "[[a]]\nid = 1\n[[a.rule]]\nk = 1\n\n[[a]]\nid = 2\n";
  toml::Document doc = open(text);
  // No header names `bind` yet, so this edit writes [a.bind], ahead of [[a.rule]].
  ASSERT_TRUE(doc.set({{"a", 0}, "bind"}, "map", toml::Value("L")));
  ASSERT_TRUE(doc.move_table_last({}, "a", 0));
  EXPECT_EQ(doc.text(), "[[a]]\nid = 2\n\n[[a]]\nid = 1\n\n[a.bind]\nmap = \"L\"\n\n[[a.rule]]\nk = 1\n");
  // The entry that was at 0 now stands behind the other, so its path has index 1.
  EXPECT_TRUE(doc.remove({{"a", 1}, "bind"}, "map"));
  EXPECT_EQ(doc.text(), "[[a]]\nid = 2\n\n[[a]]\nid = 1\n\n[[a.rule]]\nk = 1\n");
}

TEST(TomlDocument, DroppedEntriesTakeTheirSubTablesWhereverTheyStand) {
  // In TOML [a.sub] belongs to the latest [[a]] before it, here the first entry, even with [b] in
  // between. Dropping that entry therefore removes two separate stretches of text.
  toml::Document doc = open("[[a]]\nid = 1\n\n[b]\nx = 1\n\n[a.sub]\ny = 2\n\n[[a]]\nid = 2\n");
  EXPECT_EQ(doc.retain_tables({}, "a", [](const toml::Table& t) { return t.find("id")->as_integer()->to_i64() != 1; }),
            1u);
  EXPECT_EQ(doc.text(), "[b]\nx = 1\n\n[[a]]\nid = 2\n");

  // Entries one after the other from the start of the text go whole, with
  // the blank lines between them.
  toml::Document all = open("# the a's\n[[a]]\nid = 1\n\n[a.sub]\ny = 2\n\n[[a]]\nid = 2\n\n# b\n[b]\nx = 1\n");
  // The comment above the first entry goes with it, but "# b" belongs to the next header and
  // becomes the first line, with no blank line before it.
  EXPECT_EQ(all.retain_tables({}, "a", [](const toml::Table&) { return false; }), 2u);
  EXPECT_EQ(all.text(), "# b\n[b]\nx = 1\n");
}

TEST(TomlDocument, DottedKeysAndIndentationAreFollowed) {
  toml::Document doc = open("[[block]]\n  id = \"x\"\n  bind.map = \"old\"\n  kind = \"world\"\n");
  // `bind` was made by a dotted key, and TOML does not let a header open such a table again. The
  // new key is therefore written as `bind.player`, next to `bind.map` and with its indentation.
  ASSERT_TRUE(doc.set({{"block", 0}, "bind"}, "player", toml::Value("P")));
  ASSERT_TRUE(doc.set({{"block", 0}, "bind"}, "map", toml::Value("new")));
  EXPECT_EQ(doc.text(), "[[block]]\n  id = \"x\"\n  bind.map = \"new\"\n  bind.player = \"P\"\n  kind = \"world\"\n");
}

TEST(TomlDocument, NewLinesFollowTheTextsLineBreaks) {
  toml::Document doc = open("[router]\r\nid = \"demo\"");
  // The last line has no line break, so it gets one first, in the \r\n of the text, before the new
  // key follows.
  ASSERT_TRUE(doc.set({"router"}, "name", toml::Value("Demo")));
  // `link` does not exist yet: `set` creates the table, header and blank line included.
  ASSERT_TRUE(doc.set({"link"}, "protocol", toml::Value("korvex")));
  EXPECT_EQ(doc.text(), "[router]\r\nid = \"demo\"\r\nname = \"Demo\"\r\n\r\n[link]\r\nprotocol = \"korvex\"\r\n");

  // An empty text has no line break to follow, so \n is used, and no blank line is put before the
  // first key.
  toml::Document empty = open("");
  ASSERT_TRUE(empty.set({}, "a", toml::Value::integer(1)));
  ASSERT_TRUE(empty.set({"router"}, "id", toml::Value("x")));
  EXPECT_EQ(empty.text(), "a = 1\n\n[router]\nid = \"x\"\n");
}

TEST(TomlDocument, RefusedEditsLeaveTheDocumentAsItWas) {
  // All five edits run on one document and the text is compared at the end, so an edit that
  // changed something before being refused would show.
  toml::Document doc = open(COMMENTED);
  EXPECT_FALSE(doc.set({{"block", 0}, "cost"}, "gpu", toml::Value("low")));  // inline table
  EXPECT_FALSE(doc.set({"router", "name"}, "x", toml::Value("y")));          // through a value
  EXPECT_FALSE(doc.set({{"block", 5}}, "x", toml::Value("y")));              // no such entry
  EXPECT_FALSE(doc.set({{"block", 0}}, "bind", toml::Value("y")));           // a table
  EXPECT_FALSE(doc.append_table({"router"}, "name", toml::Table()));         // a value
  EXPECT_EQ(doc.text(), COMMENTED);
}

TEST(TomlDocument, ARestoredCheckpointUndoesEveryEditSinceIt) {
  const std::string text = "[router]\nid = \"demo\"\n\n[[block]]\nid = \"demo.npcs\"\n";
  toml::Document doc = open(text);
  const toml::TablePath bind = {{"block", 0}, "bind"};
  // This edit comes before the checkpoint on purpose: the saved state then includes a header that
  // an edit wrote.
  ASSERT_TRUE(doc.set(bind, "map", toml::Value("L")));  // the header of an implicit table
  const std::string with_map = doc.text();
  toml::Document::Checkpoint before = doc.checkpoint();
  ASSERT_TRUE(doc.set(bind, "player", toml::Value("P")));
  toml::Table entry;
  entry.insert("id", toml::Value("demo.world"));
  ASSERT_TRUE(doc.append_table({}, "block", std::move(entry)));
  // The checkpoint is moved in, so it serves for one restore.
  doc.restore(std::move(before));
  EXPECT_EQ(doc.text(), with_map);
  // The tree has to go back along with the text: the appended block is gone from both.
  EXPECT_EQ(doc.root().find("block")->as_array()->size(), 1u);
  // The restored document still knows the header it wrote: it goes with the last key.
  EXPECT_TRUE(doc.remove(bind, "map"));
  EXPECT_EQ(doc.text(), text);
}

}  // namespace
