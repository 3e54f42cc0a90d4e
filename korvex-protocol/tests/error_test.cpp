/*
 * Pins the exact wording of the protocol errors, along with the two helpers that format layout
 * tags and fill placeholders in message templates. Other tests compare against the same texts, so
 * a change of wording shows up there too.
 */
#include <gtest/gtest.h>

#include "korvex/protocol/error.hpp"

namespace korvex_protocol {
namespace {

using namespace protocol_error;

TEST(ProtocolError, EveryVariantHasItsText) {
  struct Case {
    ProtocolError error;
    const char* text;
  };
  // The version mismatch uses a short tag, 0xABC, to show zero padding inside a message. The
  // Windows error carries its system text ready-made, code included, and only the call's name is
  // put in front.
  const Case cases[] = {
      {AlreadyExists{"Local\\Korvex_Discovery"},
       "shared memory `Local\\Korvex_Discovery` already exists (is another Korvex still running?)"},
      {NotFound{"Local\\Korvex_Discovery"},
       "shared memory `Local\\Korvex_Discovery` was not found (is Korvex running?)"},
      {NotOurs{"Local\\Korvex_Ch_g_1"}, "`Local\\Korvex_Ch_g_1` is not a Korvex mapping, or it isn't initialized yet"},
      {VersionMismatch{"Local\\Korvex_Discovery", 1, LAYOUT_TAG, 2, 0xABCull},
       "protocol mismatch on `Local\\Korvex_Discovery`: this side is v1 (layout 0x61b599311399b61e), the other side "
       "is v2 (layout 0x0000000000000abc). Update the older one."},
      {TooSmall{"Local\\Korvex_Ch_g_1", 4096, 528288},
       "`Local\\Korvex_Ch_g_1` is 4096 bytes, expected at least 528288"},
      {DiscoveryFull{}, "the discovery mapping has no free entry (more than 32 guests?)"},
      {NotExpected{"skyrim"}, "Korvex isn't expecting game `skyrim` right now"},
      {Windows{"OpenFileMappingW", SystemError{0x80070005u, "Access is denied. (0x80070005)"}},
       "Windows error in OpenFileMappingW: Access is denied. (0x80070005)"},
      {NameTooLong{"Local\\Korvex_Ch_x_1", 64},
       "the mapping name `Local\\Korvex_Ch_x_1` is longer than 64 bytes (is the game id too long?)"},
      {Shrunk{"Local\\Korvex_Ch_x_1"}, "shared memory `Local\\Korvex_Ch_x_1` shrank while it was in use"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

// Two characters of 0x and sixteen hex digits, padded with zeros, so that 0 and the largest value
// come out equally long.
TEST(ProtocolError, LayoutTagsAreEighteenCharacters) {
  EXPECT_EQ(layout_tag_text(LAYOUT_TAG), "0x61b599311399b61e");
  EXPECT_EQ(layout_tag_text(0), "0x0000000000000000");
  EXPECT_EQ(layout_tag_text(UINT64_MAX), "0xffffffffffffffff");
}

TEST(ProtocolError, TemplatesKeepBracesWithoutArguments) {
  // One argument fills the first placeholder; the second has nothing to take and stays as written.
  EXPECT_EQ(fill_template("{} and {}", {"a"}), "a and {}");
  // A lone opening brace is not a placeholder, even at the very end of the text where no character
  // follows it.
  EXPECT_EQ(fill_template("{", {"a"}), "{");
}

}  // namespace
}  // namespace korvex_protocol
