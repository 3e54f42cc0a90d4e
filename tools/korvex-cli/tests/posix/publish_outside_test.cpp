// What the publishing commands write, checked by tools outside our code:
// unzip and zipinfo read a package made by `package router` (every member
// deflated, dated 1980-01-01 00:00), sha256sum rebuilds its digest lines and
// openssl verifies its signature; Python's TOML reader reads the index that
// `hub add` writes, field by field, and openssl verifies its signature file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "korvex/content/digest.hpp"
#include "korvex/content/publish/short_texts.hpp"
#include "korvex/testing/required.hpp"
#include "publish_support.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

using namespace publish_test;
using test_support::run;

// Packages a small router, adds it to a hub and has command-line tools read both results. Shell
// commands run through command_output, whose text the test compares with values it computes itself
// or searches for a tool's success message. The two signature checks share key.der and
// signature.bin in the working folder: write_openssl_files must run just before openssl_verifies,
// with the key and signature that belong to the message. The hub step needs the package from the
// first half, and the package needs a conformance report written before it. Standard error isn't
// captured unless the command redirects it, and a pipe that can't be opened gives an empty text.
std::string command_output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  pclose(pipe);
  return output;
}

// The commands are chained with &&, so one missing tool makes the whole test skip or fail up
// front.
bool have_tools() {
  return std::system(
             "{ command -v unzip && command -v zipinfo && command -v openssl && command -v sha256sum && "
             "python3 -c 'import tomllib'; } >/dev/null 2>&1") == 0;
}

// The key as a DER public key file openssl reads, and `hex` as the binary signature file.
void write_openssl_files(const publish::SigningKey& key, std::string_view hex) {
  // 24 hex digits give the 12 bytes that go before the raw public key in the file.
  const auto prefix = korvex_content::bytes_from_hex("302a300506032b6570032100", 12);
  std::string der(prefix->begin(), prefix->end());
  der.append(key.public_key.begin(), key.public_key.end());
  write("key.der", der);
  // 64 bytes, so `hex` must be 128 digits; a text of another length stops this helper at the
  // assertion below.
  const auto signature = korvex_content::bytes_from_hex(hex, 64);
  ASSERT_TRUE(signature);
  write("signature.bin", std::string(signature->begin(), signature->end()));
}

bool openssl_verifies(const std::string& message_file) {
  // With -rawin openssl takes the file's own bytes as the message, not a digest made beforehand.
  // The verdict is read from the text, with standard error merged in.
  return command_output("openssl pkeyutl -verify -pubin -keyform DER -inkey key.der -rawin -in '" + message_file +
                        "' -sigfile signature.bin 2>&1")
             .find("Signature Verified Successfully") != std::string::npos;
}

TEST(PublishOutside, PackageAndHubFilesReadByOtherTools) {
  if (!have_tools()) {
    KORVEX_SKIP_OUTSIDE_CI(korvex_testing::missing_line(
        "unzip, zipinfo, openssl, sha256sum or Python 3.11's tomllib is missing",
        "the outside checks of packages and hub files need Debian's unzip, openssl, coreutils and python3"));
  }
  Place place("publish-outside");
  // Two signers: this key signs the package, the official one signs the hub's index. Each
  // signature is checked against its own key below.
  const publish::SigningKey dev = korvex_content::testing::test_key(6, "Dev");
  write_key("dev.key", dev);
  write_key("official.key", official_test_key());
  write("mygame/router.toml",
        router_toml("mygame", "My Game", "1.0.0", "game_exe = \"MyGame.exe\"\nlicense = \"MIT\"\n"));
  write("mygame/notes.md", "notes\n");
  write("mygame/MODLOG.md", "log\n");
  write("mygame/docs/setup.md", "setup\n");
  // A passing report for exactly these files, as `router conform` leaves it.
  korvex_tooling::conformance::Report report{
      .pass = true, .files = {}, .date = "2026-12-01", .korvex = "0.1.0", .line = {}};
  // Written after the four files it covers and before packaging. It is itself the fifth router
  // file in the count of seven entries.
  ASSERT_TRUE(korvex_tooling::conformance::write_conformance_report("mygame", report));
  auto made = run({"package", "router", "mygame", "--out", "out/mygame.korvex", "--key", "dev.key"});
  ASSERT_EQ(made.code, 0) << made.err;

  EXPECT_NE(command_output("unzip -t out/mygame.korvex").find("No errors detected"), std::string::npos);
  const std::string listing = command_output("zipinfo out/mygame.korvex");
  std::size_t entries = 0;
  // zipinfo starts a regular file's line with its permissions, such as "-rw-", so a newline and a
  // dash find the entries and pass over the header and the totals.
  for (std::size_t at = listing.find("\n-"); at != std::string::npos; at = listing.find("\n-", at + 1)) {
    const std::string line = listing.substr(at + 1, listing.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(" def"), std::string::npos) << line;  // deflated (zipinfo's defN, defX ...)
    EXPECT_NE(line.find(" 80-Jan-01 00:00 "), std::string::npos) << line;
    ++entries;
  }
  EXPECT_EQ(entries, 7U) << listing;  // package.toml, signature.toml and five router files

  // The digest lines rebuilt with sha256sum, and the signature of the digest text.
  ASSERT_EQ(std::system("mkdir -p unpacked && cd unpacked && unzip -q ../out/mygame.korvex"), 0);
  // signature.toml is left out because it holds this very digest. Each other file gives a line of
  // path, tab and SHA-256; the lines are sorted by byte value (LC_ALL=C), since another locale's
  // order would change the hash taken over them.
  const std::string digest = command_output(
      "cd unpacked && find . -type f ! -path ./signature.toml | sed 's|^\\./||' | LC_ALL=C sort | "
      "while read -r f; do printf '%s\\t%s\\n' \"$f\" \"$(sha256sum < \"$f\" | cut -c1-64)\"; done | LC_ALL=C sort | "
      "sha256sum | cut -c1-64");
  const std::string signature_toml = read("unpacked/signature.toml");
  EXPECT_NE(signature_toml.find("digest = \"" + digest.substr(0, 64) + "\""), std::string::npos)
      << signature_toml << digest;
  const std::size_t at = signature_toml.find("signature = \"");
  ASSERT_NE(at, std::string::npos);
  // Cut to 64 characters to drop the newline the shell adds: the signature covers the bare digest
  // text, and one more byte would make it fail.
  write("digest.txt", digest.substr(0, 64));
  // The searched text `signature = "` is 13 characters long, and the 128 hex digits after it are
  // the 64 signature bytes.
  write_openssl_files(dev, signature_toml.substr(at + 13, 128));
  EXPECT_TRUE(openssl_verifies("digest.txt"));

  auto added = run({"hub", "add", "hub", "out/mygame.korvex", "--key", "official.key"});
  ASSERT_EQ(added.code, 0) << added.err;
  // Python keeps a table's keys in file order, so the joined line checks the order of the fields
  // as well as their values.
  const std::string fields = command_output(
      "python3 -c 'import tomllib,sys; i=tomllib.load(open(\"hub/index.toml\",\"rb\")); p=i[\"package\"][0]; "
      "print(i[\"name\"], i[\"sequence\"], len(i[\"package\"])); print(\"|\".join(f\"{k}={v}\" for k,v in "
      "p.items()))'");
  const std::string package = read("out/mygame.korvex");
  // The executable was given as MyGame.exe and is listed in lower case. Hash and size are computed
  // here from the package's bytes.
  EXPECT_EQ(fields, "Korvex Hub 1 1\nid=mygame|name=My Game router|version=1.0.0|author=Dev|key=" +
                        publish::public_key_text(dev) + "|file=packages/mygame-1.0.0.korvex|sha256=" +
                        korvex_content::sha256_hex(package) + "|size=" + std::to_string(package.size()) +
                        "|summary=1 router|description=Korvex's router for My Game: World.|added=" +
                        publish::today_date_text() + "|routers=['mygame']|games=['mygame.exe']\n");
  const std::string index_signature = read("hub/index.toml.sig");
  // Hex digits only, so not even a closing newline; the length is checked when the digits are
  // turned into 64 bytes.
  EXPECT_EQ(index_signature.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Replaces the developer's key and signature left from the package check.
  write_openssl_files(official_test_key(), index_signature);
  EXPECT_TRUE(openssl_verifies("hub/index.toml"));
  EXPECT_EQ(read("hub/packages/mygame-1.0.0.korvex"), package);
}

}  // namespace
}  // namespace korvex_cli
