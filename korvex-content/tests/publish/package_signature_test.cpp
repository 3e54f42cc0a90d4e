// Signing keys and package signatures: a key file written once, whole and
// owner-only; signing and checking files, and what each change to them gives.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "korvex/content/digest.hpp"
#include "korvex/content/publish/key_file.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/content/publish/short_texts.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/content/publish/signature_toml.hpp"
#include "korvex/testing/file_mode.hpp"
#include "korvex/testing/scratch.hpp"
#include "test_signer.hpp"

namespace {

namespace publish = korvex_content::publish;
using Members = std::map<std::string, std::string>;
using korvex_content::testing::entries_of;
using korvex_content::testing::test_key;

// Most tests below sign, check or alter copies of these three files. One of them is a
// signature.toml in a subfolder: a package signature covers it like its neighbours, since only the
// signature.toml at the top of the package is left out.
const Members PACKAGE = {
    {"package.toml", "[package]\nid = \"farm\"\n"},
    {"routers/farmgame/router.toml", "[router]\n"},
    {"routers/farmgame/signature.toml", "covered like any other"},
};

TEST(PackageSignature, SignedFilesCheckInAnyOrderAndWithTheirSignatureBeside) {
  const auto key = test_key(7);
  auto entries = entries_of(PACKAGE);
  const auto signature = publish::sign_entries(entries, key);
  // The same files in the opposite order must give an equal signature, so the digest can't depend
  // on the order in which a caller lists them. The results can be compared outright because
  // Ed25519 signing uses no random number.
  std::reverse(entries.begin(), entries.end());
  EXPECT_EQ(publish::sign_entries(entries, key), signature);
  EXPECT_EQ(signature.key, korvex_content::hex_text(key.public_key));
  EXPECT_EQ(signature.name, "Tester");
  Members with_signature = PACKAGE;
  // The signature's own text joins the package only after signing, as it would in a published
  // folder. The check has to pass over it, because a signature can't cover the file that contains
  // it.
  with_signature["signature.toml"] = publish::signature_toml_text(signature);
  EXPECT_TRUE(publish::check_package_signature(signature, with_signature));
  const auto read = publish::parse_signature_toml(with_signature["signature.toml"]);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->signature, signature);
  // With no files there are no digest lines, so the digest is the SHA-256 of an empty text rather
  // than an error.
  EXPECT_EQ(publish::sign_entries({}, key).digest, korvex_content::sha256_hex(""));
}

// Ed25519 of the bytes themselves: RFC 8032's first test vector (an empty
// message), so a signature made here verifies anywhere.
TEST(PackageSignature, SignBytesIsPlainEd25519OfTheBytes) {
  const auto seed =
      korvex_content::bytes_from_hex<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  ASSERT_TRUE(seed);
  // secret_key holds the 32-byte seed itself. The public key has to be derived from that same
  // seed, since the struct is filled by hand here and nothing else ties the two together.
  const publish::SigningKey key{
      .name = "rfc", .public_key = korvex_content::ed25519_public_key(*seed), .secret_key = *seed};
  EXPECT_EQ(publish::public_key_text(key), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(
      publish::sign_bytes(key, ""),
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595b"
      "be24655141438e7a100b");
  const std::string signature = publish::sign_bytes(test_key(7), "index bytes\n");
  EXPECT_TRUE(publish::verify_signature(publish::public_key_text(test_key(7)), "index bytes\n", signature));
  // Only the final newline is gone and the signature no longer verifies: the bytes are signed as
  // they stand, without trimming.
  EXPECT_FALSE(publish::verify_signature(publish::public_key_text(test_key(7)), "index bytes", signature));
}

TEST(PackageSignature, OfficialKeyIsComparedExactly) {
  // This case needs at least one letter among the digits of MAKER_KEY; a key of decimal digits
  // alone would equal its upper-case form and count as official.
  std::string upper(publish::MAKER_KEY);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<std::string, bool> cases[] = {{std::string(publish::MAKER_KEY), true},
                                                {upper, false},
                                                {std::string(publish::MAKER_KEY.substr(0, 63)), false},
                                                {" " + std::string(publish::MAKER_KEY), false},
                                                {"", false}};
  for (const auto& [text, official] : cases) EXPECT_EQ(publish::is_official_key(text), official) << text;
  // The second argument takes the place of MAKER_KEY in the comparison, so a test key can play the
  // official one.
  EXPECT_TRUE(publish::is_official_key(publish::public_key_text(test_key(7)), publish::public_key_text(test_key(7))));
}

TEST(PackageSignature, TodaysDateInUtc) {
  using namespace std::chrono;
  // The last second of a leap day: a local time east of UTC would already give 2024-03-01.
  const auto leap_evening = sys_days(year(2024) / 2 / 29) + hours(23) + minutes(59) + seconds(59);
  EXPECT_EQ(publish::today_date_text(leap_evening), "2024-02-29");
  // Times before 1970 are held at the first day of the epoch. The next line tries the nearest such
  // time, one second before it, which would otherwise read 1969-12-31.
  EXPECT_EQ(publish::today_date_text(system_clock::time_point(sys_days(year(1969) / 7 / 20))), "1970-01-01");
  EXPECT_EQ(publish::today_date_text(system_clock::time_point(seconds(-1))), "1970-01-01");
}

TEST(PackageSignature, EveryChangeIsFound) {
  const auto signature = publish::sign_entries(entries_of(PACKAGE), test_key(7));
  // Both signers cover the same files, so their digests agree while key and signature differ.
  // Taking over the key alone therefore fails, but taking over both passes: the check shows that
  // files, key and signature fit together, not whose key it is.
  const auto other = publish::sign_entries(entries_of(PACKAGE), test_key(9));
  struct Case {
    const char* what;
    std::function<void(Members&, publish::PackageSignature&)> change;
    std::string_view expected;  // empty: the check passes
  };
  // Two errors are told apart. Cases that alter the files or the recorded digest expect
  // CHANGED_AFTER_SIGNING; cases that leave those alone but spoil the key or the signature expect
  // SIGNATURE_MISMATCH. The added file is empty and still counts, because its path is part of what
  // is signed.
  const std::vector<Case> cases = {
      {"nothing", [](Members&, publish::PackageSignature&) {}, ""},
      {"one byte", [](Members& m, publish::PackageSignature&) { m["package.toml"][0] = '#'; },
       publish::CHANGED_AFTER_SIGNING},
      {"a renamed file",
       [](Members& m, publish::PackageSignature&) {
         // The content stays the same and only the path changes, which shows that the digest
         // covers names as well as bytes.
         m["routers/farmgame/router2.toml"] = m["routers/farmgame/router.toml"];
         m.erase("routers/farmgame/router.toml");
       },
       publish::CHANGED_AFTER_SIGNING},
      {"an added file", [](Members& m, publish::PackageSignature&) { m["devices/a.lua"] = ""; },
       publish::CHANGED_AFTER_SIGNING},
      {"a removed file", [](Members& m, publish::PackageSignature&) { m.erase("package.toml"); },
       publish::CHANGED_AFTER_SIGNING},
      {"the covered inner signature.toml",
       [](Members& m, publish::PackageSignature&) { m["routers/farmgame/signature.toml"] += "!"; },
       publish::CHANGED_AFTER_SIGNING},
      {"the digest in upper case",
       [](Members&, publish::PackageSignature& s) {
         // The digest is compared as exact text, so upper case alone breaks it, unlike the key
         // further down, which may be written in either case.
         for (char& c : s.digest) c = static_cast<char>(std::toupper(c));
       },
       publish::CHANGED_AFTER_SIGNING},
      {"another key alone", [&](Members&, publish::PackageSignature& s) { s.key = other.key; },
       publish::SIGNATURE_MISMATCH},
      {"another signer's key and signature",
       [&](Members&, publish::PackageSignature& s) { s.key = other.key, s.signature = other.signature; }, ""},
      {"key and signature in upper case with blanks",
       [](Members&, publish::PackageSignature& s) {
         for (char& c : s.key) c = static_cast<char>(std::toupper(c));
         s.signature = "  " + s.signature + "\n";
       },
       ""},
      {"a key that is no hex", [](Members&, publish::PackageSignature& s) { s.key[0] = 'g'; },
       publish::SIGNATURE_MISMATCH},
      {"a signature cut short", [](Members&, publish::PackageSignature& s) { s.signature.pop_back(); },
       publish::SIGNATURE_MISMATCH},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh copies, so one change can't leak into the next.
    Members members = PACKAGE;
    auto changed = signature;
    c.change(members, changed);
    const auto checked = publish::check_package_signature(changed, members);
    // A passed check becomes an empty text, which lets one comparison serve both outcomes; error()
    // is read only after a failure.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.expected) << c.what;
  }
}

TEST(PackageSignature, DigestLinesLeaveOutOnlyTheTopSignature) {
  Members members = PACKAGE;
  members["signature.toml"] = "x";
  const std::string lines = publish::package_digest_lines_of_map(members);
  EXPECT_EQ(lines, publish::package_digest_lines(entries_of(PACKAGE)));
  // "package.toml" has 12 characters and the tab is the 13th: a line begins with the path, and
  // this path sorts first.
  EXPECT_EQ(lines.substr(0, 13), "package.toml\t");
  // Four members but three lines, one for each file except the top signature.toml.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
}

TEST(KeyFile, AKeyFileReadsBackWithItsName) {
  for (const std::string name : {"Ada", "quote \" back \\ tab \t", "Zoë 名前", ""}) {
    const auto key = test_key(3, name);
    const std::string text = publish::key_file_text(key);
    // The count stays at four whatever the name holds, so quotes, backslashes and tabs in it must
    // be written without breaking its line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    EXPECT_EQ(text.back(), '\n');
    auto read = publish::parse_key_file(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->name, name);
    EXPECT_EQ(read->secret_key, key.secret_key);
    EXPECT_EQ(read->public_key, key.public_key);
  }
}

TEST(KeyFile, IsWrittenOnceOwnerOnlyAndNeverOverwritten) {
  // The test doesn't create "deeper" or "keys" itself, so the write below also shows that missing
  // parent folders are made.
  const auto folder = korvex_testing::scratch_folder("key_file") / "deeper" / "keys";
  const auto path = folder / "me.key";
  const auto first = publish::new_key("Me");
  ASSERT_TRUE(first) << first.error();
  const auto second = publish::new_key("Me");
  EXPECT_NE(first->secret_key, second->secret_key);
  ASSERT_TRUE(publish::write_key_file(*first, path));
  // Owner-only mode bits on Linux; a Windows file takes the access list of its
  // folder (the user's own) and has no mode bits to check.
  if (const auto mode = korvex_testing::file_mode(path)) {
    EXPECT_EQ(*mode, 0600u);
  }
  const auto again = publish::write_key_file(*second, path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), path.string() + " already exists; Korvex never overwrites a key");
  // The two keys have different secrets, so this comparison would notice if the refused write had
  // replaced the file.
  EXPECT_EQ(publish::read_key_file(path)->secret_key, first->secret_key);
  // This count must come before the "mine" and "blocked" folders are made below, as they would add
  // entries to the same folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);  // no temporary left

  // The user's key: made once, then always the same file.
  const auto mine = publish::my_key_in(folder / "mine", "Me");
  ASSERT_TRUE(mine) << mine.error();
  // The name "Other" has no effect on the secret: a key file that exists is read, and no new key
  // is made.
  EXPECT_EQ(publish::my_key_in(folder / "mine", "Other")->secret_key, mine->secret_key);
  // A folder occupies the key's path here. It can't be read as a key, and it must be refused with
  // the same message as an existing file, not replaced.
  std::filesystem::create_directories(folder / "blocked" / "me.key");
  const auto blocked = publish::my_key_in(folder / "blocked", "Me");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            (folder / "blocked" / "me.key").string() + " already exists; Korvex never overwrites a key");
}

}  // namespace
