// Reading `signature.toml` through its record declaration.
#include "korvex/content/publish/signature_toml.hpp"

#include "korvex/content/publish/signature_toml_record.hpp"
#include "korvex/records/record/toml.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::publish {

namespace record = korvex_records::record;

namespace {
// Parses signature text into a SignatureToml and writes a PackageSignature back as text, both
// through that one record type, so a change to its declaration affects both directions.
constexpr std::string_view SIGNATURE_TOML_READING = "signature.toml: {}";
}  // namespace

korvex::Result<SignatureToml, std::string> parse_signature_toml(std::string_view text) {
  auto read = record::from_toml<SignatureToml>(text, {record::KeyOrder::document});
  // A rendered error `x` reaches the caller as `signature.toml: x`.
  if (!read) return korvex::Err{korvex_records::format(SIGNATURE_TOML_READING, read.error().render())};
  return std::move(read).value();
}

std::string signature_toml_text(const PackageSignature& signature) {
  // Returns plain text, not a Result: value() relies on the record being writable.
  return record::to_toml(SignatureToml{signature}).value();
}

}  // namespace korvex_content::publish
