// Unicode helpers the records and their checks share: UTF-8 validation and
// lossy decoding, White_Space trimming and blank tests, lower and upper case.
// Character data comes from utf8proc; nothing here keeps tables of its own.
//
//   if (!text::is_valid_utf8(bytes)) return Err(...);
//   auto secret = text::trim_white_space(raw);      // a view into `raw`
//   if (text::is_blank(name)) problems.push_back(...);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvex_core::text {

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, no
// code point above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The byte offset of the first ill-formed sequence, or none when all is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD (the
// Unicode-recommended practice, as most decoders do it).
std::string to_utf8_lossy(std::string_view bytes);

// Decodes the code point that starts at `offset` of valid UTF-8 text and moves
// `offset` past it. On ill-formed input gives U+FFFD and moves one byte.
char32_t next_code_point(std::string_view text, std::size_t& offset);

// Appends the UTF-8 form of `code_point` (U+FFFD for a surrogate or a value
// beyond U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// Unicode's White_Space property: the separators Zs, Zl and Zp and the
// controls U+0009 to U+000D and U+0085.
bool is_white_space(char32_t code_point);

// `text` without White_Space at either end (a view into `text`).
std::string_view trim_white_space(std::string_view text);

// True when `text` is empty after trimming White_Space at both ends.
bool is_blank(std::string_view text);

// Simple (one code point to one code point) case mapping of every character.
// Ill-formed bytes are kept as they are.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The number of code points of valid UTF-8 text (an ill-formed byte counts as one).
std::size_t count_code_points(std::string_view text);

}  // namespace korvex_core::text
