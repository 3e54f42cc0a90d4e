// The record framework's problem texts (unknown fields and variants, wrong
// types, values and lengths), each written once.
#include "korvex/records/record/messages.hpp"

namespace korvex_records::record::messages {

// Builds each problem text as a new string from the caller's views, with no shared state and no
// order of calls. The unknown-field and unknown-variant texts end in a list of the accepted names,
// made by one shared list builder. They test for an empty list themselves, because the builder
// would return only its opening words for one.
std::string expected_one_of(std::span<const std::string_view> names) {
  std::string out;
  // One name stands alone and two are joined by "or"; from three on the loop below runs, so a, b
  // and c come out as: one of `a`, `b`, `c`.
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  std::string out = "unknown field `" + std::string(key) + "`, ";
  return out + (keys.empty() ? std::string("there are no fields") : "expected " + expected_one_of(keys));
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  std::string out = "unknown variant `" + std::string(word) + "`, ";
  return out + (words.empty() ? std::string("there are no variants") : "expected " + expected_one_of(words));
}

// Both parts go in as given, without quotes, so the caller passes wording that is ready to read:
// "string" and "table" give "invalid type: string, expected table".
std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}
std::string untagged_mismatch(std::string_view name) {
  return "data did not match any variant of untagged enum " + std::string(name);
}
std::string struct_expected(std::string_view name) { return "struct " + std::string(name); }
// Gives a phrase rather than a full message: "Point" and 2 give "struct Point with 2 elements",
// which reads on after the word "expected" in the texts above.
std::string struct_with_elements(std::string_view name, std::size_t count) {
  return "struct " + std::string(name) + " with " + std::to_string(count) + " elements";
}
std::string array_of_length(std::size_t count) { return "an array of length " + std::to_string(count); }
std::string tagged_expected(std::string_view name) { return "internally tagged enum " + std::string(name); }
std::string expected_table_found(std::string_view found) { return "expected table, found " + std::string(found); }

}  // namespace korvex_records::record::messages
