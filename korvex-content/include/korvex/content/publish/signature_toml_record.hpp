// How `signature.toml` is read: the top passes over unknown keys, the
// `signature` table refuses them and needs all four of its texts.
#pragma once

#include "korvex/content/publish/signature_toml.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_content::publish::PackageSignature> {
  using S = korvex_content::publish::PackageSignature;
  static constexpr std::string_view name = "PackageSignature";
  static constexpr auto fields = std::make_tuple(required("key", &S::key), required("name", &S::name),
                                                 required("digest", &S::digest), required("signature", &S::signature));
};

template <>
struct Record<korvex_content::publish::SignatureToml> {
  using T = korvex_content::publish::SignatureToml;
  static constexpr std::string_view name = "SignatureToml";
  static constexpr auto fields = std::make_tuple(required("signature", &T::signature));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

}  // namespace korvex_records::record
