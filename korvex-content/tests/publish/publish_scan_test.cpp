// The publish scan: decompiled names, raw addresses and secrets in a text,
// and the check of a package's files (game data extensions, copies of game
// files, text scanned only when it is UTF-8).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvex/content/publish/scan.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace {

using namespace korvex_content::publish;
namespace fs = std::filesystem;

std::string repeat(char c, std::size_t count) { return std::string(count, c); }

struct ScanCase {
  const char* name;
  std::string text;
  std::vector<std::string> problems;
};

TEST(PublishScan, FindsDecompiledNamesAddressesAndSecretsInTheirOrder) {
  const std::string pem = "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\n";
  const ScanCase cases[] = {
      {"empty text", "", {}},
      {"sub_ and six digits", "call(sub_401a2b)", {decompiled_name_problem("sub_401a2b")}},
      {"five digits", "sub_401a2", {}},
      {"six letters, no decimal digit", "sub_abcdef", {}},
      {"a letter beyond f after the digits", "sub_401a2bg", {}},
      {"word characters before sub_", "my_sub_401a2b xsub_401a2b", {}},
      {"thunk_FUN_", "thunk_FUN_00401000", {decompiled_name_problem("thunk_FUN_00401000")}},
      {"only the first name, whatever its prefix",
       "x = loc_123456 + FUN_00401000",
       {decompiled_name_problem("loc_123456")}},
      {"nine digits from 14", "local base = 0x140001000", {raw_address_problem("0x140001000")}},
      {"nine digits from 18", "0x180001000", {raw_address_problem("0x180001000")}},
      {"twelve digits from 7ff", "0x7ff6a0001000", {raw_address_problem("0x7ff6a0001000")}},
      {"uppercase 0X and digits", "0X7FF6A0001000", {raw_address_problem("0X7FF6A0001000")}},
      {"eight digits", "0x14000100", {}},
      {"ten digits", "0x1400010000", {}},
      {"eleven digits from 7ff", "0x7ff6a000100", {raw_address_problem("0x7ff6a000100")}},
      {"ten digits from 7ff", "0x7ff6a00010", {}},
      {"not a hex digit", "0x14000100g", {}},
      {"0x alone", "0x", {}},
      {"all three in order",
       "0x140001000 FUN_00401000\n" + pem,
       {decompiled_name_problem("FUN_00401000"), raw_address_problem("0x140001000"), secret_problem("a private key")}},
      {"a private key before a token", "ghp_" + repeat('a', 30) + "\n" + pem, {secret_problem("a private key")}},
      {"the markers apart and out of order", "PRIVATE KEY-----\n...\n-----BEGIN", {secret_problem("a private key")}},
      {"a public key is no private key", "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----", {}},
      {"a pasted Korvex key file",
       "-- # A Korvex signing key. Keep this file private: anyone with it can sign as you.\n-- name = \"me\"\n-- "
       "secret = \"" +
           repeat('a', 64) + "\"\n",
       {secret_problem("a Korvex signing key")}},
      {"a secret line alone", "secret = \"" + repeat('a', 64) + "\"", {}},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(scan_text(c.text), c.problems) << c.name;
}

TEST(PublishScan, TokensNeedTheirLeastLengthAlsoInsideLongerWords) {
  struct Token {
    std::string prefix;
    std::size_t least;
    std::string kind;
  };
  const Token tokens[] = {
      {"sk-ant-", 20, "an AI service API key"}, {"sk-proj-", 20, "an AI service API key"},
      {"sk-", 40, "an AI service API key"},     {"ghp_", 30, "a GitHub token"},
      {"gho_", 30, "a GitHub token"},           {"ghs_", 30, "a GitHub token"},
      {"github_pat_", 20, "a GitHub token"},    {"AKIA", 16, "an AWS access key"},
      {"AIza", 30, "a Google API key"},         {"xoxb-", 10, "a Slack token"},
      {"xoxp-", 10, "a Slack token"},           {"hf_", 30, "a Hugging Face token"},
  };
  for (const Token& token : tokens) {
    // "Q" ends the token: no prefix of the table starts with it.
    EXPECT_EQ(scan_text("key = '" + token.prefix + repeat('7', token.least - 1) + "'"), std::vector<std::string>{})
        << token.prefix;
    EXPECT_EQ(scan_text("key = 'xyz" + token.prefix + repeat('7', token.least) + "'"),
              std::vector<std::string>{secret_problem(token.kind)})
        << token.prefix;
  }
  // A short occurrence doesn't hide a long one later.
  EXPECT_EQ(scan_text("hf_1 hf_" + repeat('Z', 30)), std::vector<std::string>{secret_problem("a Hugging Face token")});
  // A token's characters include "-": sk-ant- with forty characters in all is a key of row 5 too.
  EXPECT_EQ(scan_text("sk-" + repeat('-', 40)), std::vector<std::string>{secret_problem("an AI service API key")});
}

TEST(PublishScan, ChecksExtensionsCopiesAndTextOfEachFile) {
  const fs::path game = korvex_testing::scratch_folder("publish_scan_game");
  const std::string game_bytes = "game data " + repeat('x', 100);
  ASSERT_TRUE(korvex_platform::files::write_whole(game / "data.bin", game_bytes));
  const GameFileIndex index = GameFileIndex::build({game}, {});

  const std::string png = "\x89PNG\r\n\x1a\n\xff sub_401a2b";
  const std::string copy = game_bytes;
  const std::string main_lua = "print(0x140001000) -- ghp_" + repeat('a', 36);
  const std::vector<FileEntry> files = {
      {"routers/a/Textures.PAK", "anything"}, {"addons/x.y/readme", "0x140001000"},
      {"addons/x/copied.lua", copy},          {"addons/x/thumb.png", png},
      {"addons/x/main.lua", main_lua},        {"addons/x/clean.lua", "print('hello')"},
  };
  const std::vector<PublishProblem> expected = {
      {"routers/a/Textures.PAK", game_data_problem("pak")},
      {"addons/x.y/readme", raw_address_problem("0x140001000")},
      {"addons/x/copied.lua", game_copy_problem(korvex_platform::files::path_text(game / "data.bin"))},
      {"addons/x/main.lua", raw_address_problem("0x140001000")},
      {"addons/x/main.lua", secret_problem("a GitHub token")},
  };
  EXPECT_EQ(scan_package_files(files, index), expected);
  EXPECT_EQ(expected[0].text(),
            "routers/a/Textures.PAK: a game data file (.pak): packages never carry a game's own files; the router "
            "reads the running game instead");
}

// A dotenv file holds a program's passwords and keys in whatever form they
// take: one that sets anything is a secret whole, named by its path.
TEST(PublishScan, ADotenvFileThatSetsAVariableIsASecret) {
  const GameFileIndex index = GameFileIndex::build({}, {});
  struct Case {
    std::string path, bytes;
    bool secret;
  };
  const Case cases[] = {
      {"routers/a/.env", "# the database\nDB_PASSWORD=hunter2\n", true},
      {".env", "DB_HOST = localhost", true},
      {"addons/x/.env.local", "export API_TOKEN=\"abc\"\r\n", true},
      {"addons/x/.ENV.production", "\tSECRET_KEY: x\nSECRET_KEY=\t'y'\n", true},
      {"routers/a/.env", "# only a comment\n\n   \n", false},
      {"routers/a/.env.example", "DB_PASSWORD=\nAPI_KEY=\"\"\nTOKEN= # fill in\n", false},
      {"routers/a/.env", "just words\n= nameless\n1ST=starts with a digit\n", false},
      {"routers/a/env.lua", "DB_PASSWORD=hunter2\n", false},
      {"routers/a.env/notes.md", "DB_PASSWORD=hunter2\n", false},
  };
  for (const Case& c : cases) {
    const std::vector<FileEntry> files = {{c.path, c.bytes}};
    const std::vector<PublishProblem> expected =
        c.secret ? std::vector<PublishProblem>{{c.path, secret_problem(DOTENV_KIND)}} : std::vector<PublishProblem>{};
    EXPECT_EQ(scan_package_files(files, index), expected) << c.path << ": " << c.bytes;
  }
  EXPECT_EQ(PublishProblem({"routers/a/.env", secret_problem(DOTENV_KIND)}).text(),
            "routers/a/.env: it contains settings of a .env file, where passwords and keys live; remove it (anyone who "
            "gets the package could use it)");
}

// UTF-16 bytes of an ASCII text with its byte order mark, in either order.
std::string utf16(std::string_view text, bool little) {
  std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : text) {
    bytes += little ? c : '\0';
    bytes += little ? '\0' : c;
  }
  return bytes;
}

// A dotenv file is read as the tools that load it read it, and found by its
// name as Windows compares names: every form that sets a variable is a secret.
TEST(PublishScan, DotenvFilesAreReadAsTheToolsThatLoadThem) {
  const GameFileIndex index = GameFileIndex::build({}, {});
  struct Case {
    const char* what;
    std::string path, bytes;
    bool secret;
    const char* refused = nullptr;  // a name no player could install, a problem of its own
  };
  const Case cases[] = {
      {"UTF-8 byte order mark", ".env",
       "\xEF\xBB\xBF"
       "DB_PASSWORD=hunter2\n",
       true},
      {"UTF-16 little-endian", ".env", utf16("# db\r\nDB_PASSWORD=hunter2\r\n", true), true},
      {"UTF-16 big-endian", ".env", utf16("DB_PASSWORD=hunter2", false), true},
      {"UTF-16 comment only", ".env", utf16("# DB_PASSWORD=hunter2\r\n", true), false},
      {"CR line ends", ".env", "# the database\rDB_PASSWORD=hunter2\r", true},
      {"CRLF line ends", ".env", "# the database\r\nDB_PASSWORD=hunter2\r\n", true},
      {"LF line ends", ".env", "# the database\nDB_PASSWORD=hunter2\n", true},
      {"export", ".env", "export DB_PASSWORD=hunter2", true},
      {"colon", ".env", "DB_PASSWORD: hunter2\n", true},
      {"colon and blanks", ".env", "  db.password\t:\thunter2\n", true},
      {"double quotes", ".env", "DB_PASSWORD=\"hunter2\"", true},
      {"single quotes and a comment", ".env", "DB_PASSWORD='hunter2' # prod", true},
      {"backquotes", ".env", "DB_PASSWORD=`hunter2`", true},
      {"quotes over several lines", ".env", "KEY=\"\n-----BEGIN-----\n\"\n", true},
      {"empty quotes and a comment", ".env", "DB_PASSWORD=\"\" # fill in\nAPI_KEY: ''\nTOKEN:\n", false},
      {"a quote inside", ".env", "DB_PASSWORD=\"\\\"\"", true},
      {"named app.env", "routers/a/app.env", "DB_PASSWORD=hunter2\n", true},
      {"named PROD.ENV", "routers/a/PROD.ENV", "DB_PASSWORD=hunter2\n", true},
      {"named .envrc", "routers/a/.envrc", "export DB_PASSWORD=hunter2\n", true},
      {"a trailing blank", "routers/a/.env ", "DB_PASSWORD=hunter2\n", true, ".env "},
      {"trailing dots and blanks", "routers/a/.env. .", "DB_PASSWORD=hunter2\n", true, ".env. ."},
      {"named .env.local.", "routers/a/.env.local.", "DB_PASSWORD=hunter2\n", true, ".env.local."},
      {"named environment.md", "routers/a/environment.md", "DB_PASSWORD=hunter2\n", false},
      {"named .envrc.md", "routers/a/.envrc.md", "DB_PASSWORD=hunter2\n", false},
      {"named env", "routers/a/env", "DB_PASSWORD=hunter2\n", false},
  };
  for (const Case& c : cases) {
    const std::vector<FileEntry> files = {{c.path, c.bytes}};
    std::vector<PublishProblem> expected;
    if (c.refused != nullptr) expected.push_back({c.path, file_name_problem(c.refused)});
    if (c.secret) expected.push_back({c.path, secret_problem(DOTENV_KIND)});
    EXPECT_EQ(scan_package_files(files, index), expected) << c.what;
  }
}

// A name Windows opens as a device is refused by the installer, so the check
// refuses it too, by the installer's own rule, and still looks inside.
TEST(PublishScan, NamesWindowsOpensAsDevicesAreProblems) {
  const GameFileIndex index = GameFileIndex::build({}, {});
  struct Case {
    std::string path;
    std::optional<std::string> device;
  };
  const Case cases[] = {
      {"routers/a/aux.md", "aux.md"},           {"CON", "CON"},
      {"addons/x/docs/nul.txt", "nul.txt"},     {"routers/a/COM1.lua", "COM1.lua"},
      {"routers/a/CONIN$", "CONIN$"},           {"routers/a/lpt9", "lpt9"},
      {"routers/prn/router.toml", "prn"},       {"routers/a/aux .md", "aux .md"},
      {"routers/a/auxiliary.md", std::nullopt}, {"routers/a/con_notes.md", std::nullopt},
      {"routers/a/COM10.lua", std::nullopt},    {"routers/a/console.lua", std::nullopt},
  };
  const fs::path base = korvex_testing::scratch_folder("publish_scan_devices");
  for (const Case& c : cases) {
    const std::vector<FileEntry> files = {{c.path, "print('hello')"}};
    const std::vector<PublishProblem> expected =
        c.device ? std::vector<PublishProblem>{{c.path, device_name_problem(*c.device)}}
                 : std::vector<PublishProblem>{};
    EXPECT_EQ(scan_package_files(files, index), expected) << c.path;
    // The installer's join refuses the same part.
    auto joined = korvex_platform::files::join_relative(base, c.path);
    if (c.device) {
      EXPECT_EQ(joined.error(), korvex_platform::files::bad_name_text(*c.device)) << c.path;
    } else {
      EXPECT_TRUE(joined.has_value()) << c.path;
    }
  }
  EXPECT_EQ(PublishProblem({"routers/a/aux.md", device_name_problem("aux.md")}).text(),
            "routers/a/aux.md: `aux.md` can't be used as a file name: Windows opens it as a device, so no player "
            "could install the package; rename it");
  // What a device-named file holds is still checked.
  const std::vector<FileEntry> secret = {{"routers/a/nul.lua", "0x140001000"}};
  EXPECT_EQ(scan_package_files(secret, index),
            (std::vector<PublishProblem>{{"routers/a/nul.lua", device_name_problem("nul.lua")},
                                         {"routers/a/nul.lua", raw_address_problem("0x140001000")}}));
}

// Every name the installer refuses by the one name rule is a problem, with
// why Windows refuses it, and what the file holds is still looked at.
TEST(PublishScan, NamesNoWindowsFileCanHaveAreProblems) {
  const GameFileIndex index = GameFileIndex::build({}, {});
  struct Case {
    std::string path;
    std::optional<std::string> part;
    std::string why;
  };
  const Case cases[] = {
      {"addons/x/ui./panel.lua", "ui.", "Windows drops a dot or a blank at the end of a name"},
      {"addons/x/panel.lua ", "panel.lua ", "Windows drops a dot or a blank at the end of a name"},
      {"routers/a/<Project>.md", "<Project>.md", "Windows allows none of < > : \" | ? * in a name"},
      {"routers/a/why?.md", "why?.md", "Windows allows none of < > : \" | ? * in a name"},
      {"routers/a/notes.md", std::nullopt, ""},
      {"routers/a/.hidden", std::nullopt, ""},
  };
  const fs::path base = korvex_testing::scratch_folder("publish_scan_names");
  for (const Case& c : cases) {
    const std::vector<FileEntry> files = {{c.path, "0x140001000"}};
    std::vector<PublishProblem> expected;
    if (c.part) {
      expected.push_back({c.path, "`" + *c.part + "` can't be used as a file name: " + c.why +
                                      ", so no player could install the package; rename it"});
    }
    expected.push_back({c.path, raw_address_problem("0x140001000")});
    EXPECT_EQ(scan_package_files(files, index), expected) << c.path;
    // The installer's join refuses the same part.
    auto joined = korvex_platform::files::join_relative(base, c.path);
    if (c.part) {
      EXPECT_EQ(joined.error(), korvex_platform::files::bad_name_text(*c.part)) << c.path;
    } else {
      EXPECT_TRUE(joined.has_value()) << c.path;
    }
  }
}

TEST(PublishScan, EveryGameDataExtensionIsRefusedInCapitals) {
  const GameFileIndex index = GameFileIndex::build({}, {});
  for (std::string_view extension : GAME_DATA_EXTENSIONS) {
    std::string path = "routers/a/DATA.";
    for (char c : extension) path += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const std::vector<FileEntry> files = {{path, "x"}};
    EXPECT_EQ(scan_package_files(files, index), (std::vector<PublishProblem>{{path, game_data_problem(extension)}}))
        << path;
  }
}

}  // namespace
