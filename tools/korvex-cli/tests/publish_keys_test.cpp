// `keys new` and the package commands' choice of signing key: file names made
// from key names, the usage errors, keys never overwritten and written for
// their owner alone, and me.key made once.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "korvex/cli/frame.hpp"
#include "korvex/cli/publish/keys_command.hpp"
#include "korvex/testing/file_mode.hpp"
#include "publish_support.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

using namespace publish_test;
using test_support::run;

std::string with_usage(std::string_view text) {
  return "error: " + std::string(text) + "\n" + std::string(publish_usage_text()) + "\n";
}

TEST(PublishKeys, FileNamesFromKeyNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Alice", "alice.key"},
      {"Team Key 2", "team-key-2.key"},
      {"My Key!", "my-key-.key"},
      {"Zo\xc3\xab", "zo-.key"},
      {"a_b-c.d", "a-b-c-d.key"},
      {"", ".key"},
      {"\xe2\x84\xaa"
       "EY",
       "key.key"},  // the Kelvin sign lower-cases to an ASCII k
      {"bad\xff", "bad-.key"}};
  for (const auto& [name, file] : cases) EXPECT_EQ(key_file_name(name), file) << name;
}

TEST(PublishKeys, NewKeyInTheKeysFolder) {
  Place place("keys-new");
  auto made = run({"keys", "new", "Team Key 2"});
  ASSERT_EQ(made.code, 0) << made.err;
  const fs::path file = place.data() / "keys" / "team-key-2.key";
  auto key = publish::read_key_file(file);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->name, "Team Key 2");
  EXPECT_EQ(made.out, "made " + files::path_text(file) +
                          " (keep it private)\npublic key: " + publish::public_key_text(*key) + "\n");
  EXPECT_EQ(made.out.find(korvex_content::hex_text(key->secret_key)), std::string::npos);
  if (auto mode = korvex_testing::file_mode(file)) {
    EXPECT_EQ(*mode & 0777, 0600U);
  }

  const std::string before = read(file);
  auto again = run({"keys", "new", "Team Key 2"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "error: " + files::path_text(file) + " already exists; Korvex never overwrites a key\n");
  EXPECT_EQ(read(file), before);
}

TEST(PublishKeys, OutWritesThePathAsTyped) {
  Place place("keys-out");
  auto made = run({"keys", "new", "a", "--out", "sub/k.key", "extra"});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(made.out.starts_with("made sub/k.key (keep it private)\npublic key: ")) << made.out;
  auto key = publish::read_key_file("sub/k.key");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->name, "a");
}

TEST(PublishKeys, WordErrors) {
  Place place("keys-errors");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"keys"}, with_usage("expected `keys new NAME`")},
      {{"keys", "add", "x"}, with_usage("expected `keys new NAME`")},
      {{"keys", "New", "x"}, with_usage("expected `keys new NAME`")},
      {{"keys", "new"}, with_usage("keys new needs a NAME")},
      {{"keys", "new", "-x"}, with_usage("keys new needs a NAME")},
      {{"keys", "new", "a", "b"}, "error: unexpected argument `b`\n"},
      {{"keys", "new", "a", "--out"}, "error: --out needs a file\n"},
  };
  for (const auto& [words, err] : cases) {
    auto ran = run(words);
    EXPECT_EQ(ran.code, 1) << ::testing::PrintToString(words);
    EXPECT_EQ(ran.err, err) << ::testing::PrintToString(words);
    EXPECT_EQ(ran.out, "");
  }
  EXPECT_FALSE(fs::exists(place.data() / "keys"));
}

TEST(PublishKeys, UsageBlockIsTwentyFiveLines) {
  const std::string_view block = publish_usage_text();
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 24);
  EXPECT_TRUE(block.starts_with("  korvex-cli keys new NAME [--out FILE]\n"));
  EXPECT_TRUE(block.ends_with("checked like Korvex checks it."));
}

// The user's own key is made on first use, said once with where it lies.
TEST(PublishKeys, MyKeyIsMadeOnceAndKeepsItsName) {
  Place place("keys-me", std::nullopt);
  const std::vector<std::string> sign_words{"sign", "x.korvex"};
  std::ostringstream told_first;
  auto first = signing_key_from_args(sign_words, told_first);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->name, "Player");
  EXPECT_EQ(told_first.str(), "made your signing key " + files::path_text(place.data() / "keys" / "me.key") +
                                  ": keep it private and back it up (only this key can sign new versions of what you "
                                  "publish with it)\n");
  korvex_testing::ScopedVariable user("USERNAME", "Bob");
  std::ostringstream told_second;
  auto second = signing_key_from_args(sign_words, told_second);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->name, "Player");
  EXPECT_EQ(second->public_key, first->public_key);
  EXPECT_EQ(told_second.str(), "");
  EXPECT_TRUE(fs::is_regular_file(place.data() / "keys" / "me.key"));
}

TEST(PublishKeys, KeyOptionChoosesTheFile) {
  Place place("keys-option");
  write_key("a.key", korvex_content::testing::test_key(1, "First"));
  write_key("b.key", korvex_content::testing::test_key(2, "Second"));
  std::ostringstream told;
  auto first = signing_key_from_args(std::vector<std::string>{"sign", "f", "--key", "a.key", "--key", "b.key"}, told);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->name, "First");
  auto last = signing_key_from_args(std::vector<std::string>{"sign", "f", "--key"}, told);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), "--key needs a file");
  EXPECT_FALSE(fs::exists(place.data() / "keys" / "me.key"));
  EXPECT_EQ(told.str(), "");
}

}  // namespace
}  // namespace korvex_cli
