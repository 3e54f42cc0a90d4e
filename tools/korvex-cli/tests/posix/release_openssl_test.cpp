// `release sign`'s signature checked by an outside verifier: OpenSSL's
// Ed25519 over the exact bytes of the feed file, and refused after a change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "korvex/cli/release/release.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/content/publish/key_file.hpp"
#include "korvex/testing/required.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace publish = korvex_content::publish;

namespace {

// The key pair is made in-process and openssl gets only files: the public key, the raw signature
// and the feed. A pass therefore doesn't rest on Korvex's own verifier.
TEST(ReleaseSignature, OpensslVerifiesTheExactBytes) {
  if (std::system("command -v openssl >/dev/null") != 0) {
    KORVEX_SKIP_OUTSIDE_CI(
        korvex_testing::missing_line("openssl is not installed", "the signature check needs Debian's openssl package"));
  }
  const fs::path root = korvex_testing::scratch_folder("cli-release-openssl");
  auto key = publish::new_key("official");
  ASSERT_TRUE(key);
  ASSERT_TRUE(publish::write_key_file(*key, root / "test.key"));
  const fs::path feed = root / "releases.toml";
  // The feed has to exist before `sign` runs, and it isn't written again, so openssl later reads
  // the same bytes.
  ASSERT_TRUE(files::write_whole(feed, "sequence = 1\nrelease = []\n"));
  std::ostringstream out;
  const std::vector<std::string> args = {"sign", feed.string(), "--key", (root / "test.key").string()};
  ASSERT_TRUE(korvex_cli::run_release_command(args, out));

  // The public key as DER (the Ed25519 SubjectPublicKeyInfo prefix), the signature as bytes.
  std::string der("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  // The explicit length 12 above keeps the prefix's final zero byte, which a plain C string would
  // lose; the raw key follows directly.
  der.append(reinterpret_cast<const char*>(key->public_key.data()), key->public_key.size());
  ASSERT_TRUE(files::write_whole(root / "pub.der", der));
  auto hex = files::read_whole(root / "releases.toml.sig");
  ASSERT_TRUE(hex);
  // The .sig file holds hex text, while -sigfile wants the 64 raw bytes.
  auto signature = korvex_content::bytes_from_hex<64>(*hex);
  ASSERT_TRUE(signature);
  ASSERT_TRUE(
      files::write_whole(root / "sig.bin", std::string_view(reinterpret_cast<const char*>(signature->data()), 64)));
  // -rawin passes the message itself, not a digest. The string ends inside an open quote, so each
  // call appends its path and the closing quote.
  const std::string verify = "openssl pkeyutl -verify -pubin -inkey '" + (root / "pub.der").string() +
                             "' -keyform DER -rawin -sigfile '" + (root / "sig.bin").string() + "' -in '";
  EXPECT_EQ(std::system((verify + feed.string() + "' >/dev/null 2>&1").c_str()), 0);
  // One space before the last newline leaves the TOML values equal, so only a check over bytes
  // refuses it.
  ASSERT_TRUE(files::write_whole(root / "changed.toml", "sequence = 1\nrelease = [] \n"));
  EXPECT_NE(std::system((verify + (root / "changed.toml").string() + "' >/dev/null 2>&1").c_str()), 0);
}

}  // namespace
