// Key files: `name` and `secret` read, everything else passed over, the public
// key made from the secret; and no error ever shows a line of the file or
// quotes a value of it, since the file holds a secret.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "korvex/content/digest.hpp"
#include "korvex/content/publish/key_file.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "test_signer.hpp"

namespace {

namespace publish = korvex_content::publish;
using publish::parse_key_file;

// The tests' signer is made from a seed of one byte repeated: 0xaa here, so
// its secret in hex is 64 times "a".
const std::string SECRET(64, 'a');
const korvex_content::testing::TestSigner SIGNER(0xaa);

std::string key_file(std::string_view secret_line) {
  return "name = \"Mo\"\npublic = \"" + SIGNER.key() + "\"\n" + std::string(secret_line) + "\n";
}

TEST(KeyFile, ReadsTheNameAndMakesThePublicKeyFromTheSecret) {
  const std::string texts[] = {
      key_file("secret = \"" + SECRET + "\""),
      // A public key that doesn't belong to the secret is passed over.
      "name = \"Mo\"\npublic = \"" + std::string(64, '0') + "\"\nsecret = \"" + SECRET + "\"\n",
      // No public key, other keys and tables beside.
      "secret = '" + SECRET + "'\nname = \"Mo\"\ncreated = 2026-12-01\n[extra]\nx = [1, {y = 2}]\n",
      // White space around the digits, Unicode's included; upper-case digits.
      key_file("secret = \"\\t " + std::string(64, 'A') + " \\n\\r\\n\""),
      key_file("secret = \"\"\"\n" + SECRET + "\n\"\"\""),
      key_file("secret = \"\xE3\x80\x80" + SECRET + "\xC2\xA0\""),
  };
  for (const std::string& text : texts) {
    auto key = parse_key_file(text);
    ASSERT_TRUE(key) << key.error() << "\n" << text;
    EXPECT_EQ(key->name, "Mo");
    EXPECT_EQ(korvex_content::hex_text(key->secret_key), SECRET);
    EXPECT_EQ(korvex_content::hex_text(key->public_key), SIGNER.key());
  }
  auto nameless = parse_key_file("name = \"\"\nsecret = \"" + SECRET + "\"\n");
  ASSERT_TRUE(nameless) << nameless.error();
  EXPECT_EQ(nameless->name, "");
}

TEST(KeyFile, SecretsThatAreNot64HexDigits) {
  const std::string secrets[] = {
      std::string(63, 'a'),
      std::string(65, 'a'),
      std::string(31, 'a') + "  " + std::string(31, 'a'),
      std::string(32, 'a') + " " + std::string(31, 'a'),
      "+" + std::string(63, 'a'),
      std::string(62, 'a') + "-1",
      std::string(62, 'a') + "0x",
      std::string(62, 'a') + "\xC3\xA9",  // 64 bytes, one of them not ASCII
      std::string(62, 'a') + "gg",
      "",
  };
  for (const std::string& secret : secrets) {
    auto key = parse_key_file("name = \"Mo\"\nsecret = \"" + secret + "\"\n");
    ASSERT_FALSE(key) << secret;
    EXPECT_EQ(key.error(), publish::SECRET_NOT_HEX) << secret;
  }
}

TEST(KeyFile, FailuresOfTheRecord) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "not a key file: TOML parse error at line 1, column 1\nmissing field `name`\n"},
      {"secret = \"" + SECRET + "\"\n", "not a key file: TOML parse error at line 1, column 1\nmissing field `name`\n"},
      {"name = \"Mo\"\n", "not a key file: TOML parse error at line 1, column 1\nmissing field `secret`\n"},
      {"name = \"Mo\"\nsecret = 5\n",
       "not a key file: TOML parse error at line 2, column 10\ninvalid type: integer, expected a string\n"},
      {"name = [\"Mo\"]\nsecret = \"" + SECRET + "\"\n",
       "not a key file: TOML parse error at line 1, column 8\ninvalid type: sequence, expected a string\n"},
      {"name = \"Mo\"\nname = \"Jo\"\n", "not a key file: TOML parse error at line 2, column 1\nduplicate key\n"},
      {"[name\n", "not a key file: TOML parse error at line 1, column 6\nexpected `]` to close the table header\n"},
  };
  for (const Case& c : cases) {
    auto key = parse_key_file(c.text);
    ASSERT_FALSE(key) << c.text;
    EXPECT_EQ(key.error(), c.error) << c.text;
  }
}

// A key file broken on its secret line must not put the secret into the
// messages that users see and logs keep.
TEST(KeyFile, ErrorsNeverShowTheSecret) {
  const std::string digits = "31415926535897932384626433832795";  // also reads as a number
  const std::string hex_secret = "5eC12e7f" + std::string(56, '7');
  const std::string lines[] = {
      "secret = \"" + hex_secret,                                          // unterminated string
      "secret = \"" + hex_secret + "\" x = \"" + hex_secret + "\"",        // text after the value
      "secret = " + hex_secret,                                            // a bare word
      "secret = " + digits,                                                // a number too big
      "secret = " + digits.substr(0, 18),                                  // a number
      "secret = " + digits.substr(0, 10) + "." + digits.substr(10, 8),     // a float
      "secret = 0x" + std::string("5eC12e7f"),                             // a hexadecimal number
      "secret = [\"" + hex_secret + "\"]",                                 // a list
      "secret = { value = \"" + hex_secret + "\" }",                       // a table
      "secret = \"\\q" + hex_secret + "\"",                                // a bad escape
      "secret = \"\"\"" + hex_secret,                                      // an unterminated multi-line string
      "secret = \"" + hex_secret + "\"\nsecret = \"" + hex_secret + "\"",  // given twice
      "secret = \"" + hex_secret + "\x01\"",                               // a control character
      "secret = \"" + hex_secret.substr(0, 40) + "\"",                     // too short
  };
  for (const std::string& line : lines) {
    const std::string text = key_file(line);
    auto key = parse_key_file(text);
    ASSERT_FALSE(key) << text;
    const std::string& error = key.error();
    // No eight characters in a row of any secret, and no line of the file.
    for (const std::string* secret : {&hex_secret, &digits}) {
      for (std::size_t i = 0; i + 8 <= secret->size(); ++i) {
        EXPECT_EQ(error.find(secret->substr(i, 8)), std::string::npos) << error;
      }
    }
    EXPECT_EQ(error.find(" | "), std::string::npos) << error;
    EXPECT_EQ(error.find("Mo"), std::string::npos) << error;
  }
}

TEST(KeyFile, ReadKeyFileNamesThePath) {
  const auto folder = korvex_testing::scratch_folder("key-file");
  const auto good = folder / "me.key";
  ASSERT_TRUE(korvex_platform::files::write_whole(good, key_file("secret = \"" + SECRET + "\"")));
  auto key = publish::read_key_file(good);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(korvex_content::hex_text(key->public_key), SIGNER.key());

  auto shown = [&](std::string_view name) { return korvex_platform::files::utf8_from_path(folder / name); };
  auto missing = publish::read_key_file(folder / "gone.key");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with(shown("gone.key") + ": ")) << missing.error();

  ASSERT_TRUE(
      korvex_platform::files::write_whole(folder / "latin1.key", "name = \"M\xF6\"\nsecret = \"" + SECRET + "\"\n"));
  auto latin1 = publish::read_key_file(folder / "latin1.key");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error(), shown("latin1.key") + ": stream did not contain valid UTF-8");

  ASSERT_TRUE(korvex_platform::files::write_whole(folder / "short.key", "name = \"Mo\"\nsecret = \"abc\"\n"));
  auto short_secret = publish::read_key_file(folder / "short.key");
  ASSERT_FALSE(short_secret);
  EXPECT_EQ(short_secret.error(), shown("short.key") + ": the key file's secret isn't 64 hex digits");

  ASSERT_TRUE(korvex_platform::files::write_whole(folder / "broken.key", "name = \"Mo\"\n"));
  auto broken = publish::read_key_file(folder / "broken.key");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(),
            shown("broken.key") + ": not a key file: TOML parse error at line 1, column 1\nmissing field `secret`\n");
}

TEST(KeyFile, OnlyAPlainFileOfAKeysSizeIsRead) {
  const auto folder = korvex_testing::scratch_folder("key-file-kinds");
  const auto elsewhere = folder / "elsewhere.key";
  ASSERT_TRUE(korvex_platform::files::write_whole(elsewhere, key_file("secret = \"" + SECRET + "\"")));
  const auto shown = [&](const std::filesystem::path& path) { return korvex_platform::files::utf8_from_path(path); };

  // me.key is the user's own: a link there is refused, never followed, and
  // stays; a key file the caller names may be reached through a link.
  const auto mine = folder / "mine";
  std::filesystem::create_directories(mine);
  if (auto made = korvex_testing::file_link(mine / "me.key", elsewhere); made) {
    auto own = publish::my_key_in(mine, "Me");
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), shown(mine / "me.key") + ": it is a link or a junction, which Korvex never follows");
    EXPECT_TRUE(std::filesystem::is_symlink(mine / "me.key"));
    auto named = publish::read_key_file(mine / "me.key");
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(korvex_content::hex_text(named->public_key), SIGNER.key());
  } else {
    std::cout << "links left out: " << made.error() << "\n";
  }

  // A device is refused unread, and so is a file bigger than any key.
#ifdef _WIN32
  const std::filesystem::path device = "NUL";
#else
  const std::filesystem::path device = "/dev/zero";
#endif
  auto endless = publish::read_key_file(device);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), shown(device) + ": it isn't a plain file");
  const auto big = folder / "big.key";
  ASSERT_TRUE(korvex_platform::files::write_whole(big, ""));
  std::filesystem::resize_file(big, (std::uint64_t{1} << 20) + 1);
  auto too_big = publish::read_key_file(big);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), shown(big) + ": the file is bigger than 1 MB");
}

}  // namespace
