// The boundaries with the content's libraries, held to published vectors in
// both builds: Ed25519 (RFC 8032, section 7.1) from libsodium, through the
// module's own signature calls and through the library itself; deflate and
// inflate round trips and the CRC-32 check value from zlib, which archives
// rest on. SHA-256's vectors are korvex-records' digest tests.
#include <gtest/gtest.h>
#include <sodium.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/digest.hpp"
#include "korvex/content/publish/signature.hpp"

namespace {

namespace publish = korvex_content::publish;

std::string bytes_of_hex(std::string_view hex) {
  auto bytes = korvex_content::bytes_from_hex(hex, hex.size() / 2);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

const unsigned char* u8(const std::string& bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

struct Ed25519Vector {
  std::string_view name, secret, public_key, message, signature;
};

// RFC 8032, 7.1: the secret key is the 32-byte seed.
constexpr Ed25519Vector ED25519_VECTORS[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "55141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2"
     "a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad"
     "9bef1177331a704"},
};

TEST(LibraryBoundary, Ed25519SignsAndVerifiesTheRfc8032Vectors) {
  korvex_content::sodium_ready();
  for (const auto& v : ED25519_VECTORS) {
    SCOPED_TRACE(v.name);
    std::string seed = bytes_of_hex(v.secret), message = bytes_of_hex(v.message);
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    ASSERT_EQ(crypto_sign_seed_keypair(public_key.data(), secret_key.data(), u8(seed)), 0);
    EXPECT_EQ(korvex_content::hex_text(public_key), v.public_key);

    std::array<unsigned char, crypto_sign_BYTES> signature{};
    ASSERT_EQ(crypto_sign_detached(signature.data(), nullptr, u8(message), message.size(), secret_key.data()), 0);
    EXPECT_EQ(korvex_content::hex_text(signature), v.signature);

    EXPECT_TRUE(publish::verify_signature(v.public_key, message, v.signature));
    // One flipped bit of the message, of the signature's R or S half: refused.
    std::string other = message + "x";
    EXPECT_FALSE(publish::verify_signature(v.public_key, other, v.signature));
    for (std::size_t at : {std::size_t{0}, std::size_t{64}}) {
      std::string bad(v.signature);
      bad[at] = bad[at] == '0' ? '1' : '0';
      EXPECT_FALSE(publish::verify_signature(v.public_key, message, bad)) << at;
    }
  }
}

// Deflates `input` at `level` (raw deflate as archives hold it when
// `window_bits` is negative, the zlib format otherwise) and inflates it back.
std::string round_trip(const std::string& input, int level, int window_bits, std::size_t& deflated_size) {
  z_stream deflater{};
  EXPECT_EQ(deflateInit2(&deflater, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<unsigned char> deflated(deflateBound(&deflater, uLong(input.size())));
  deflater.next_in = const_cast<Bytef*>(u8(input));
  deflater.avail_in = uInt(input.size());
  deflater.next_out = deflated.data();
  deflater.avail_out = uInt(deflated.size());
  EXPECT_EQ(deflate(&deflater, Z_FINISH), Z_STREAM_END);
  deflated_size = deflater.total_out;
  deflateEnd(&deflater);

  z_stream inflater{};
  EXPECT_EQ(inflateInit2(&inflater, window_bits), Z_OK);
  std::string output(input.size() + 1, '\0');  // one byte more: an overlong result shows
  inflater.next_in = deflated.data();
  inflater.avail_in = uInt(deflated_size);
  inflater.next_out = reinterpret_cast<Bytef*>(output.data());
  inflater.avail_out = uInt(output.size());
  EXPECT_EQ(inflate(&inflater, Z_FINISH), Z_STREAM_END);
  output.resize(inflater.total_out);
  inflateEnd(&inflater);
  return output;
}

TEST(LibraryBoundary, DeflateAndInflateRoundTrip) {
  std::string noise(1 << 16, '\0');
  std::uint32_t state = 12345;
  for (char& c : noise) {
    state = state * 1664525u + 1013904223u;
    c = char(state >> 24);
  }
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "[[block]] name = \"ramp\" # " + std::to_string(i % 97) + "\n";
  const struct {
    std::string_view name;
    std::string input;
    bool shrinks;
  } inputs[] = {{"empty", "", false}, {"one byte", "k", false}, {"text", text, true}, {"noise", noise, false}};
  for (const auto& in : inputs) {
    for (int level : {0, 1, 6, 9}) {
      for (int window_bits : {-15, 15}) {
        SCOPED_TRACE(testing::Message() << in.name << ", level " << level << ", window bits " << window_bits);
        std::size_t deflated_size = 0;
        EXPECT_EQ(round_trip(in.input, level, window_bits, deflated_size), in.input);
        if (in.shrinks && level > 0) {
          EXPECT_LT(deflated_size, in.input.size() / 10);
        }
      }
    }
  }
}

TEST(LibraryBoundary, ZlibChecksAndVersion) {
  // The CRC-32 check value of "123456789" (ISO-HDLC), and Adler-32's of "Wikipedia".
  std::string digits = "123456789", word = "Wikipedia";
  EXPECT_EQ(crc32(0, u8(digits), uInt(digits.size())), 0xCBF43926u);
  EXPECT_EQ(adler32(1, u8(word), uInt(word.size())), 0x11E60398u);
  // The library linked is the one whose header was compiled against.
  EXPECT_EQ(std::string_view(zlibVersion()), ZLIB_VERSION);
}

}  // namespace
