// The messages of record reading, each written once. Their forms are those of
// the serde framework that the file formats grew up with, so every reader of
// every format words its failures alike.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace korvex_records::record::messages {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_one_of(std::span<const std::string_view> names);

std::string missing_field(std::string_view key);    // "missing field `{}`"
std::string duplicate_field(std::string_view key);  // "duplicate field `{}`"
// "unknown field `{}`, expected {}", or "unknown field `{}`, there are no fields"
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
// "unknown variant `{}`, expected {}", or "unknown variant `{}`, there are no variants"
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);
std::string invalid_type(std::string_view found, std::string_view expected);   // "invalid type: {}, expected {}"
std::string invalid_value(std::string_view found, std::string_view expected);  // "invalid value: {}, expected {}"
std::string invalid_length(std::size_t length, std::string_view expected);     // "invalid length {}, expected {}"
std::string untagged_mismatch(std::string_view name);  // "data did not match any variant of untagged enum {}"
std::string struct_expected(std::string_view name);    // "struct {}"
std::string struct_with_elements(std::string_view name, std::size_t count);  // "struct {} with {} elements"
std::string array_of_length(std::size_t count);                              // "an array of length {}"
std::string tagged_expected(std::string_view name);                          // "internally tagged enum {}"

inline constexpr std::string_view integer_overflowed = "integer number overflowed";
inline constexpr std::string_view float_overflowed = "floating-point number overflowed";
inline constexpr std::string_view wanted_string_or_table = "wanted string or table";
inline constexpr std::string_view wanted_one_found_none = "wanted exactly 1 element, found 0 elements";
inline constexpr std::string_view wanted_one_found_more = "wanted exactly 1 element, more than 1 element";
inline constexpr std::string_view expected_empty_table = "expected empty table";
inline constexpr std::string_view expected_empty_array = "expected empty array";
std::string expected_table_found(std::string_view found);  // "expected table, found {}"
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view variant_identifier = "variant identifier";
// The key a TOML date-time carries where a record is expected.
inline constexpr std::string_view datetime_key = "$__toml_private_datetime";

}  // namespace korvex_records::record::messages
