// The KeyValues reader: tokens (comments, bare words, quoted texts and their
// escapes), groups, the five sentences of a text that doesn't read, the depth
// limit, and first-match lookups.
#include "korvex/core/games/key_values.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvex_core::games {
namespace {

// Builds an expected pair whose value is a text; group does the same for a value that is a list of
// entries. Nested calls spell out a whole tree, which the tests compare with the reader's result
// by ==.
KeyValue text(std::string key, std::string value) { return {std::move(key), {std::move(value)}}; }
KeyValue group(std::string key, KeyValueGroup entries) { return {std::move(key), {std::move(entries)}}; }

TEST(KeyValues, ReadsTokensAndGroups) {
  struct Case {
    const char* what;
    std::string text;
    KeyValueGroup expected;
  };
  // A slash starts a comment only where a new token could start: in `"path" /opt/games` the rest
  // of the line is dropped and `x` on the next line becomes the value, while `a/b` stays one word.
  // A backslash before a letter without a meaning of its own gives that letter, so `\q` reads as
  // q. The literal with \x83 is split before its b because b is a hex digit and would be taken
  // into the escape.
  const Case cases[] = {
      {"empty text", "", {}},
      {"white space only", " \t\r\n\v\f\xC2\x85\xC2\xA0\xE3\x80\x80", {}},
      {"a group", "\"a\" { \"b\" \"c\" }", {group("a", {text("b", "c")})}},
      {"a comment after a pair", "\"a\" \"b\" // remark\n", {text("a", "b")}},
      {"a comment to the end of the text", "\"a\" \"b\" // remark", {text("a", "b")}},
      {"a single slash starts a comment", "\"a\" / remark\n \"b\"", {text("a", "b")}},
      {"a value starting with a slash is a comment", "\"path\" /opt/games\n\"x\"", {text("path", "x")}},
      {"bare words keep their slashes", "a/b c", {text("a/b", "c")}},
      {"a slash inside a bare value", "path C:/Games", {text("path", "C:/Games")}},
      {"a bare word ends before a quote", "a\"b\"", {text("a", "b")}},
      {"a bare word ends before braces", "a{b c}", {group("a", {text("b", "c")})}},
      {"escaped quote", R"("k" "say \"hi\"")", {text("k", "say \"hi\"")}},
      {"escaped letters", R"("k" "\q\n\t\\")", {text("k", "q\n\t\\")}},
      {"doubled backslashes of a Windows path",
       R"("path" "C:\\Program Files (x86)\\Steam")",
       {text("path", "C:\\Program Files (x86)\\Steam")}},
      {"an escaped multi-byte character", "\"k\" \"\\\xC3\xA9\"", {text("k", "\xC3\xA9")}},
      {"quoted braces are texts", R"("{" "}")", {text("{", "}")}},
      {"an empty quoted text", R"("" "")", {text("", "")}},
      {"Unicode white space separates bare words",
       "a\xE2\x80\x83"
       "b",
       {text("a", "b")}},
      {"duplicates are kept in order", "a 1 A 2 a 3", {text("a", "1"), text("A", "2"), text("a", "3")}},
      {"nested groups", "r { a { b c } d e }", {group("r", {group("a", {text("b", "c")}), text("d", "e")})}},
      {"an empty group", "r { }", {group("r", {})}},
  };
  for (const Case& c : cases) {
    auto read = parse_key_values(c.text);
    // ASSERT leaves the test on a failed read, so the next line doesn't dereference a result
    // without a value. The streamed message, and with it read.error(), is evaluated only on
    // failure.
    ASSERT_TRUE(read) << c.what << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.what;
  }
}

TEST(KeyValues, GivesOneSentenceForATextThatDoesntRead) {
  struct Case {
    std::string text;
    const char* error;
  };
  // A waiting key decides the sentence: in `a }` the brace follows a key without a value and the
  // key is named, while in `a b }` the pair is complete and the brace is just unexpected. A
  // missing value also comes before an open group, so `a { b` complains about b.
  const Case cases[] = {
      {"\"a\" {", "a `{` is never closed"},
      {"\"a\" { \"b\" { \"c\" \"d\" }", "a `{` is never closed"},
      {"\"a\"", "`a` has no value"},
      {"a { b", "`b` has no value"},
      {"a { b }", "`b` is followed by a stray `}`"},
      {"\"a\" }", "`a` is followed by a stray `}`"},
      {"}", "unexpected brace"},
      {"a b }", "unexpected brace"},
      {"{ a b }", "unexpected brace"},
      {"a { { b c } }", "unexpected brace"},
      {"\"a\" \"b", "a quoted string never ends"},
      {"\"a\" \"b\\", "a quoted string never ends"},
      // The tokenizer reads the whole text before any group is read.
      {"} \"a", "a quoted string never ends"},
  };
  for (const Case& c : cases) {
    auto read = parse_key_values(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

// Wraps one pair in depth groups: nested(2) is `k {k {leaf value}}`, and nested(0) is the bare
// pair.
std::string nested(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "k {";
  text += "leaf value";
  for (std::size_t i = 0; i < depth; ++i) text += "}";
  return text;
}

TEST(KeyValues, RefusesGroupsNestedDeeperThanTheLimit) {
  auto deepest = parse_key_values(nested(MAX_KEY_VALUES_DEPTH));
  ASSERT_TRUE(deepest) << deepest.error();
  const KeyValueGroup* inner = &*deepest;
  // Each step enters the group of the first entry, so after the loop inner is the innermost group.
  // The pointer leads into deepest, which has to stay alive.
  for (std::size_t i = 0; i < MAX_KEY_VALUES_DEPTH; ++i) inner = inner->at(0).value.group();
  EXPECT_EQ(*inner, (KeyValueGroup{text("leaf", "value")}));

  auto deeper = parse_key_values(nested(MAX_KEY_VALUES_DEPTH + 1));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error(), "groups are nested more than 128 deep");
  // A text made of nothing but opening braces ends with the same sentence, not
  // a full stack.
  auto hostile = parse_key_values(std::string(1 << 16, '{').insert(0, "k "));
  // The first brace opens the group of k and the second has no key before it, so this text fails
  // long before the depth limit matters.
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error(), "unexpected brace");
  std::string keyed;
  // Here each brace has its key, so the limit is what ends the reading. None of the groups is
  // closed either, yet the depth sentence is the one expected.
  for (int i = 0; i < 100000; ++i) keyed += "k{";
  auto deep_keys = parse_key_values(keyed);
  ASSERT_FALSE(deep_keys);
  EXPECT_EQ(deep_keys.error(), "groups are nested more than 128 deep");
}

TEST(KeyValues, LookupsTakeTheFirstKeyInAsciiCase) {
  auto root = parse_key_values("AppState { APPID 1 AppId 2 \xC3\x89t\xC3\xA9 x } AppState { appid 3 }");
  ASSERT_TRUE(root);
  const KeyValue* state = find_key(*root, "appstate");
  ASSERT_NE(state, nullptr);
  // A reference into root, not a copy, so root must outlive app.
  const KeyValueGroup& app = *state->value.group();
  // APPID matches first and gives 1; AppId, with 2, comes later in the same group and is passed
  // over.
  EXPECT_EQ(*find_text(app, "appid"), "1");
  // The T folds to t, while the two accented letters match because their bytes are the same.
  EXPECT_EQ(*find_text(app, "\xC3\x89T\xC3\xA9"), "x");
  EXPECT_EQ(find_key(app, "\xC3\xA9t\xC3\xA9"), nullptr);  // only A to Z are folded
  EXPECT_EQ(find_key(app, "missing"), nullptr);
  EXPECT_EQ(find_text(*root, "AppState"), nullptr);  // a group has no text
}

}  // namespace
}  // namespace korvex_core::games
