// Trimming and case folding: the ASCII forms on bytes, the Unicode forms on
// characters, and where the two part; the key paths are compared by.
#include <gtest/gtest.h>

#include <string_view>

#include "korvex/base/text.hpp"

namespace text = korvex_base::text;

namespace {

TEST(Text, TrimsAsciiWhiteSpace) {
  const struct {
    std::string_view text, both, start, end;
  } cases[] = {
      {" \t\r\n\v\fa b\f\v\n\r\t ", "a b", "a b\f\v\n\r\t ", " \t\r\n\v\fa b"},
      {"plain", "plain", "plain", "plain"},
      {" \t\n", "", "", ""},
      {"", "", "", ""},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // bytes, not characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text::trim(c.text), c.both);
    EXPECT_EQ(text::trim_start(c.text), c.start);
    EXPECT_EQ(text::trim_end(c.text), c.end);
  }
  EXPECT_EQ(text::trim(" \fa\v ", " "), "\fa\v");  // a narrower set, named by the caller
}

TEST(Text, TrimsUnicodeWhiteSpaceAtEitherEnd) {
  const std::string_view spaced = "\xe3\x80\x80 a b\xc2\xa0\xe2\x80\xa8";  // U+3000, U+00A0, U+2028
  EXPECT_EQ(text::trim_white_space(spaced), "a b");
  EXPECT_EQ(text::trim_white_space_start(spaced), "a b\xc2\xa0\xe2\x80\xa8");
  EXPECT_EQ(text::trim_white_space_end(spaced), "\xe3\x80\x80 a b");
  EXPECT_EQ(text::trim_white_space_end(" \x80"), " \x80");  // an ill-formed byte stays
  EXPECT_EQ(text::trim_white_space_start("\xc2\x85\t"), "");
}

TEST(Text, FoldsCase) {
  EXPECT_EQ(text::to_lower("C:\\GAMES\\\xC3\x84RGER.EXE"), "c:\\games\\\xC3\xA4rger.exe");
  EXPECT_EQ(text::ascii_lower("\xC3\x84RGER.EXE"), "\xC3\x84rger.exe");
  EXPECT_TRUE(text::ascii_iequal("Game.EXE", "game.exe"));
  EXPECT_FALSE(text::ascii_iequal("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(text::ascii_iequal("game", "games"));
}

TEST(Text, WritesPathsWithSlashes) {
  EXPECT_EQ(text::with_slashes(""), "");
  EXPECT_EQ(text::with_slashes("C:\\Games\\\\\xC3\x84/Tomb\\"), "C:/Games//\xC3\x84/Tomb/");  // case kept
  EXPECT_EQ(text::with_slashes("A\xC3\\B"), "A\xC3/B");
}

TEST(Text, KeysPathsAsWindowsComparesThem) {
  const struct {
    std::string_view path, key;
  } cases[] = {
      {"", ""},
      {"C:\\Games\\Tomb\\", "c:/games/tomb/"},                               // separators made "/", none taken away
      {"c:/games\\\\tomb/./..", "c:/games//tomb/./.."},                      // nothing else is folded
      {"D:\\\xC3\x84RGER\\\xC3\x96L.EXE", "d:/\xC3\xA4rger/\xC3\xB6l.exe"},  // letters beyond ASCII too
      {"\xE2\x84\xAA\\\xCE\xA3", "k/\xCF\x83"},  // KELVIN SIGN and SIGMA by the simple mapping
      {"A\xC3\\B\xFF", "a\xC3/b\xFF"},           // ill-formed bytes kept, the "\" after one still made "/"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(text::path_key(c.path), c.key);
    EXPECT_EQ(text::path_key(c.path), text::to_lower(text::with_slashes(c.path)));
    EXPECT_EQ(text::path_key(c.key), c.key);  // a key is its own key
  }
}

TEST(Text, PathInsideComparesWholeNames) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  const Case cases[] = {
      {"D:\\Games\\Foo\\x.exe", "D:\\Games\\Foo", true},
      {"D:\\Games\\FooBar\\x.exe", "D:\\Games\\Foo", false},
      {"D:\\Games\\Foo", "D:\\Games\\Foo", true},
      {"d:/games/foo/x.exe", "D:\\Games\\Foo\\", true},
      {"D:\\Games\\Foo2\\x.exe", "D:/Games/Foo/", false},
      {"C:\\\xC3\x84rger\\x.exe", "c:\\\xC3\xA4rger", true},  // full Unicode lower case
      {"D:\\x.exe", "", false},
      {"D:\\Games\\Foo 2\\x.exe", "D:\\Games\\Foo", false},
      {"/", "/", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text::path_is_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

}  // namespace
