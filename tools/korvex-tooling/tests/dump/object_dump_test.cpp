// The object-dump reader: what each kind of line adds, the address prefix,
// the super class tag, line endings, and the lines it must pass over.
#include <gtest/gtest.h>

#include "korvex/tooling/dump/object_dump.hpp"

namespace korvex_tooling::dump {
namespace {

// Builds an expected class. Leaving out super means the line had no tag, which is a different
// value from the empty string that an empty tag gives.
DumpClass cls(std::string path, std::optional<std::string> super = std::nullopt, NameMap<std::string> fields = {},
              NameSet functions = {}) {
  return DumpClass{std::move(path), std::move(super), std::move(fields), std::move(functions)};
}

struct LinesCase {
  const char* name;
  std::string text;
  // The first part holds the classes keyed by short name, the second the asset package paths. `{}`
  // means the line added nothing.
  ObjectDump expected;
};

TEST(ParseObjectDump, Lines) {
  // Because classes are keyed by short name, /Script/A.W and /Game/B.W are one entry. A later
  // Class line replaces the path and the tag, even with no tag, but keeps the members gathered so
  // far, and a repeated field takes the later kind. Members may come before their class. A line
  // that starts with a byte-order mark does not start with a bracket, so its prefix stays and no
  // known kind is found.
  const LinesCase cases[] = {
      {"empty", "", {}},
      {"blank lines", "\n  \r\n\t\n", {}},
      {"class with prefix and tag",
       "[000001F2E5C0A100] Class /Script/Engine.Actor [sc: /Script/CoreUObject.Object]",
       {{{"Actor", cls("/Script/Engine.Actor", "/Script/CoreUObject.Object")}}, {}}},
      {"class without prefix",
       "Class /Script/Engine.Actor [sc: /Script/CoreUObject.Object]\n",
       {{{"Actor", cls("/Script/Engine.Actor", "/Script/CoreUObject.Object")}}, {}}},
      {"field makes its class",
       "[00] FloatProperty /Script/Game.Hero:Health",
       {{{"Hero", cls("/Script/Game.Hero", {}, {{"Health", "FloatProperty"}})}}, {}}},
      {"member of a member", "[00] IntProperty /Script/Game.Hero:Jump:Height", {}},
      {"function without colon", "[00] Function /Script/Game.Hero", {}},
      {"delegate function", "[00] DelegateFunction /Script/Game.Hero:OnDied__DelegateSignature", {}},
      {"function",
       "[00] Function /Script/Game.Hero:Jump",
       {{{"Hero", cls("/Script/Game.Hero", {}, {}, {"Jump"})}}, {}}},
      {"world and package once",
       "[00] World /Game/Maps/Town.Town\n[00] Package /Game/Maps/Town\n",
       {{}, {"/Game/Maps/Town"}}},
      {"empty tag", "[00] Class /Script/A.B [sc: ]", {{{"B", cls("/Script/A.B", "")}}, {}}},
      {"tag with two brackets",
       "[00] Class /Script/A.B [sc: /Script/Engine.Pawn]]",
       {{{"B", cls("/Script/A.B", "/Script/Engine.Pawn")}}, {}}},
      {"single word", "[00] Class", {}},
      {"bracket without close keeps the whole body",
       "[00]Class /Script/A.B\n[x BlueprintGeneratedClass /Game/C.C_C",
       {{{"B", cls("/Script/A.B")}}, {}}},
      {"blueprint class",
       "[7] BlueprintGeneratedClass /Game/BP.BP_C [sc: /Script/Engine.Actor]",
       {{{"BP_C", cls("/Game/BP.BP_C", "/Script/Engine.Actor")}}, {}}},
      {"other kinds", "[00] ScriptStruct /Script/A.S\n[00] Enum /Script/A.E\n[00] Object /Script/A.O\n", {}},
      {"path ending with a dot gives the empty key", "[00] Class /Script/A.", {{{"", cls("/Script/A.")}}, {}}},
      {"crlf",
       "[00] Class /Script/A.B\r\n[00] IntProperty /Script/A.B:X\r\n",
       {{{"B", cls("/Script/A.B", {}, {{"X", "IntProperty"}})}}, {}}},
      {"byte-order mark hides the prefix", "\xEF\xBB\xBF[00] Class /Script/A.B\n", {}},
      {"unicode white space trims", "\xE2\x80\x83[00] Class /Script/A.B\xC2\xA0", {{{"B", cls("/Script/A.B")}}, {}}},
      {"later class line replaces path and tag",
       "[1] Class /Script/A.W [sc: X]\n[2] Class /Game/UI/B.W\n",
       {{{"W", cls("/Game/UI/B.W")}}, {}}},
      {"members before the class and merged",
       "[1] IntProperty /Script/A.W:X\n[2] Class /Game/B.W [sc: Y]\n"
       "[3] Function /Game/B.W:F\n[4] ByteProperty /Script/A.W:X\n",
       {{{"W", cls("/Game/B.W", "Y", {{"X", "ByteProperty"}}, {"F"})}}, {}}},
  };
  for (const LinesCase& c : cases) EXPECT_EQ(parse_object_dump(c.text), c.expected) << c.name;
}

TEST(ParseObjectDump, InvalidBytesNeverStopTheReader) {
  // The first line adds a class named by two invalid bytes. The second has a stray byte before its
  // bracket, so the prefix is not recognised and B is never added. The third adds a class and a
  // function with one broken byte each, which makes two classes in all.
  const ObjectDump dump = parse_object_dump(
      "[0] Class /Script/A.\xFF\xFE\n\xC3[0] Function /Script/A.B:\xE2\x82\n[0] Function /A.\xC3:\xE2");
  EXPECT_EQ(dump.classes.size(), 2u);
  EXPECT_TRUE(dump.classes.contains("\xFF\xFE"));
  // The bytes are kept exactly as read, neither replaced nor dropped, so the broken names still
  // work as keys.
  EXPECT_EQ(dump.classes.at("\xC3").functions, NameSet{"\xE2"});
}

TEST(PathParts, ShortNameAndPackagePath) {
  // The short name is what follows the last dot or slash, or the whole text if there is neither. A
  // path that ends in one of them gives an empty name.
  const std::pair<const char*, const char*> shorts[] = {
      {"/Script/Engine.Actor", "Actor"}, {"/Game/Maps/Town", "Town"}, {"Actor", "Actor"}, {"/a/", ""}, {"a.", ""}};
  for (auto [path, expected] : shorts) EXPECT_EQ(short_name(path), expected) << path;
  EXPECT_EQ(package_path("/Game/Maps/Town.Town"), "/Game/Maps/Town");
  EXPECT_EQ(package_path("/Game/Maps/Town"), "/Game/Maps/Town");
  // The path is cut at the first dot, not the last, which would have left "/a.b".
  EXPECT_EQ(package_path("/a.b.c"), "/a");
}

}  // namespace
}  // namespace korvex_tooling::dump
