// `signature.toml`, the member of a signed package that names who signed it and
// holds the signature over the package's files. Only its `signature` table is
// read; whether the four texts are well formed and match the package is for the
// signature check after reading.
//
//   auto signed_by = publish::parse_signature_toml(member_text);   // "signature.toml: {}"
#pragma once

#include <string>
#include <string_view>

#include "korvex/result.hpp"

namespace korvex_content::publish {

// The `signature` table: four texts, taken as they stand.
struct PackageSignature {
  std::string key;        // the signer's public key
  std::string name;       // the signer's name
  std::string digest;     // over the package's files except signature.toml
  std::string signature;  // over the digest
  bool operator==(const PackageSignature&) const = default;
};

// The whole file. Other keys at its top are passed over; inside `signature`
// they are refused.
struct SignatureToml {
  PackageSignature signature;
  bool operator==(const SignatureToml&) const = default;
};

// Reads the text of a `signature.toml`; a failure is "signature.toml: {}" with
// the rendered reading error.
korvex::Result<SignatureToml, std::string> parse_signature_toml(std::string_view text);

// The text of a `signature.toml`: the `signature` table with its four keys in
// the order above.
std::string signature_toml_text(const PackageSignature& signature);

}  // namespace korvex_content::publish
