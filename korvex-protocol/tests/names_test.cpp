/*
 * Tests the helpers that fit text into fixed byte fields, read it back, and build the names of
 * shared objects. Cuts fall between characters, and invalid UTF-8 comes back as replacement
 * characters.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "korvex/protocol/names.hpp"

namespace korvex_protocol {
namespace {

// Returns a view, so the text must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Names, TruncateCutsAtCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string expected;
  };
  // The limit counts bytes: a euro sign takes three, so a limit of 5 holds one and leaves two
  // bytes unused.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\xC3\xA9", 2, "a"},  // é would straddle the cut
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},  // €€
      {"\xF0\x9F\x98\x80x", 3, ""},                     // a four-byte character left out whole
  };
  for (const auto& c : cases) EXPECT_EQ(names::truncate_utf8(c.text, c.n), c.expected) << c.text << " " << c.n;
}

TEST(Names, FixedFieldsRoundTripAndCut) {
  struct Case {
    std::string text;
    std::string read_back;
  };
  const std::string sixty_four(64, 'x');
  const Case cases[] = {
      {"", ""},
      {"skyrim", "skyrim"},
      {sixty_four, sixty_four},                                   // fills the field, no zero byte
      {sixty_four + "y", sixty_four},                             // cut at 64
      {std::string(63, 'x') + "\xC3\xA9", std::string(63, 'x')},  // é would straddle byte 64
      {std::string(62, 'x') + "\xC3\xA9", std::string(62, 'x') + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 64> field;
    // Without this fill, the zero check below could pass on bytes write_fixed never cleared.
    field.fill(0xAA);
    names::write_fixed(field, c.text);
    EXPECT_EQ(names::read_fixed(field), c.read_back) << c.text;
    for (std::size_t i = c.read_back.size(); i < field.size(); ++i) ASSERT_EQ(field[i], 0) << i;
  }
}

TEST(Names, ReadFixedStopsAtTheFirstZeroAndReplacesInvalidBytes) {
  std::array<std::uint8_t, 8> field{'a', 0, 'b', 0, 0, 0, 0, 0};
  EXPECT_EQ(names::read_fixed(field), "a");
  // 0xC3 opens a two-byte character that the zero cuts off, so it is replaced like 0xFF.
  std::array<std::uint8_t, 4> bad{0xFF, 'a', 0xC3, 0};
  EXPECT_EQ(names::read_fixed(bad),
            "\xEF\xBF\xBD"
            "a\xEF\xBF\xBD");
}

TEST(Names, TextFromBytesIsTheLossyDecoding) {
  // The unfinished pair E2 82 gives one replacement and z survives; C0 and AF below give one each.
  EXPECT_EQ(text_from_bytes(bytes_of("a\xE2\x82z")), "a\xEF\xBF\xBDz");
  EXPECT_EQ(text_from_bytes(std::string_view("\xC0\xAF")), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Names, ChannelAndPosixNames) {
  EXPECT_EQ(names::channel_name("skyrim", 4242), "Local\\Korvex_Ch_skyrim_4242");
  struct Case {
    std::string windows, posix;
  };
  // The Local prefix is dropped but Global stays as part of the name. Slashes of both kinds become
  // underscores, leaving only the leading one.
  const Case cases[] = {
      {"Local\\Korvex_Discovery", "/Korvex_Discovery"},
      {"Local\\Korvex_Ch_a/b\\c_1", "/Korvex_Ch_a_b_c_1"},
      {"Global\\x", "/Global_x"},
      {"plain", "/plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(names::posix_object_name(c.windows), c.posix);
}

}  // namespace
}  // namespace korvex_protocol
