/*
 * Feeds argument lists to parse_options and checks both sides of its result: the options and the
 * help flag on success, the message on failure. Arguments are handled from left to right, which
 * decides whether a help flag or a bad argument takes effect first and which value of a repeated
 * option is kept. parse_f32 is also called directly for values such as infinity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>
#include "korvex/mock_guest/options.hpp"

namespace korvex_mock_guest {
namespace {

// Taking a vector lets the cases be written as braced lists. The list starts with the first real
// argument; there is no program name in front.
korvex::Result<Parsed, std::string> parse(std::vector<std::string> args) { return parse_options(args); }

TEST(Options, DefaultsWithoutArguments) {
  auto parsed = parse({});
  ASSERT_TRUE(parsed);
  const MockGuestOptions& o = parsed->options;
  EXPECT_FALSE(parsed->help);
  EXPECT_EQ(o.game_id, "fake.cube");
  EXPECT_EQ(o.discovery, "Local\\Korvex_Discovery");
  EXPECT_FALSE(o.frames);
  EXPECT_FALSE(o.ramp);
  EXPECT_FALSE(o.npcs);
  EXPECT_EQ(o.npc_count, 3u);
  EXPECT_EQ(o.npc_kind, "fake.npc");
  EXPECT_EQ(o.fps, 60.0f);
  EXPECT_EQ(o.cube, (Vec3{0, 1, -4}));
  EXPECT_EQ(o.size, 1.0f);
  EXPECT_TRUE(o.window);
  EXPECT_FALSE(o.standalone);
}

// Besides the repeated --game-id, this covers the looser number forms: a leading plus sign, an
// exponent (2e0 is 2) and a fourth component in --cube, which is ignored, so 1,2,3,4 gives (1, 2,
// 3).
TEST(Options, EveryOptionAndLaterOnesWin) {
  auto parsed =
      parse({"--game-id",    "a",          "--game-id", "b",        "--discovery", "D",           "--fps",
             "+30",          "--size",     "2e0",       "--frames", "+5",          "--npc-count", "7",
             "--cube",       "1,2,3,4",    "--ramp",    "0,0,0",    "--npcs",      "-1,0,4.5",    "--no-window",
             "--standalone", "--npc-kind", "walker"});
  ASSERT_TRUE(parsed) << parsed.error();
  const MockGuestOptions& o = parsed->options;
  EXPECT_EQ(o.game_id, "b");
  EXPECT_EQ(o.discovery, "D");
  EXPECT_EQ(o.fps, 30.0f);
  EXPECT_EQ(o.size, 2.0f);
  EXPECT_EQ(o.frames, 5u);
  EXPECT_EQ(o.npc_count, 7u);
  EXPECT_EQ(o.npc_kind, "walker");
  EXPECT_EQ(o.cube, (Vec3{1, 2, 3}));
  EXPECT_EQ(o.ramp, (Vec3{0, 0, 0}));
  EXPECT_EQ(o.npcs, (Vec3{-1, 0, 4.5f}));
  EXPECT_FALSE(o.window);
  EXPECT_TRUE(o.standalone);
}

// Parsing ends at -h, so the --bogus behind it is not reported. In the second list --bogus comes
// first and fails before --help is seen.
TEST(Options, HelpAfterValidOptionsButNotAfterAnInvalidOne) {
  auto help = parse({"--fps", "10", "-h", "--bogus"});
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->help);
  auto bad_first = parse({"--bogus", "--help"});
  ASSERT_FALSE(bad_first);
  EXPECT_EQ(bad_first.error(), "unknown argument --bogus");
}

TEST(Options, StopMessages) {
  struct Case {
    std::vector<std::string> args;
    // Only the start of the message is compared, which leaves the detail after the option's name
    // free to change.
    std::string starts_with;
  };
  // 18446744073709551616 is 2^64, one more than a 64-bit unsigned count can hold, so it must fail
  // and not wrap to 0. Numbers get no trimming: a space before a value or after a comma is an
  // error. With "1,2" both numbers parse, and it is the absent third component that gives the
  // different message.
  const Case cases[] = {
      {{"--frames"}, "--frames needs a value"},
      {{"--game-id"}, "--game-id needs a value"},
      {{"--npc-kind"}, "--npc-kind needs a value"},
      {{"--fps", "fast"}, "--fps: "},
      {{"--fps", " 1"}, "--fps: "},
      {{"--size", ""}, "--size: "},
      {{"--frames", "-1"}, "--frames: "},
      {{"--frames", "18446744073709551616"}, "--frames: "},
      {{"--npc-count", "1.5"}, "--npc-count: "},
      {{"--cube", "1,x,3"}, "X,Y,Z: "},
      {{"--ramp", "1, 2,3"}, "X,Y,Z: "},
      {{"--cube", "1,2"}, "index out of bounds"},
      {{"--npcs", ""}, "X,Y,Z: "},
      {{"window"}, "unknown argument window"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_FALSE(parsed) << c.args[0];
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ(parsed.error().rfind(c.starts_with, 0), 0u) << parsed.error();
  }
}

// The whole text has to be a number, so a trailing space or a doubled sign is refused.
TEST(Options, FloatsAcceptInfinityAndNan) {
  EXPECT_TRUE(std::isinf(*parse_f32("inf")));
  EXPECT_TRUE(std::isinf(*parse_f32("-inf")));
  EXPECT_TRUE(std::isnan(*parse_f32("NaN")));
  EXPECT_EQ(*parse_f32("1e3"), 1000.0f);
  EXPECT_EQ(*parse_f32("-0.5"), -0.5f);
  EXPECT_FALSE(parse_f32("1.0 "));
  EXPECT_FALSE(parse_f32("--1"));
}

}  // namespace
}  // namespace korvex_mock_guest
