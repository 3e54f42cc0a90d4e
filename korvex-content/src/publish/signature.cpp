#include "korvex/content/publish/signature.hpp"

#include "korvex/content/digest.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/records/text/unicode.hpp"

#include <sodium.h>

namespace korvex_content::publish {

bool verify_signature(std::string_view key, std::string_view message, std::string_view signature) {
  static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);
  const auto public_key = bytes_from_hex<32>(korvex_records::text::trim_white_space(key));
  if (!public_key) return false;
  const auto signature_bytes = bytes_from_hex<64>(korvex_records::text::trim_white_space(signature));
  if (!signature_bytes) return false;
  sodium_ready();
  // libsodium refuses a key that isn't a valid point and a signature whose
  // scalar half isn't below the group order.
  return crypto_sign_verify_detached(signature_bytes->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), public_key->data()) == 0;
}

bool signed_by_any(std::span<const OfficialSigner> signers, std::string_view message, std::string_view signature) {
  for (const OfficialSigner& signer : signers) {
    if (verify_signature(signer.key, message, signature)) return true;
  }
  return false;
}

}  // namespace korvex_content::publish
