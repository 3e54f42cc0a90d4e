// The UTF-8 codec of the whole tree: validation, lossy decoding, stepping
// through code points, encoding and counting. Well-formed means what Unicode
// says (Table 3-7): no overlong forms, no surrogates, nothing past U+10FFFF.
// Character properties (White_Space, case) are not here: see text.hpp.
//
//   if (!korvex_base::utf8::is_valid(bytes)) return Err(...);
//   std::string shown = korvex_base::utf8::lossy(bytes);   // U+FFFD for what is ill-formed
//   for (std::size_t i = 0; i < text.size();) {
//     char32_t c = korvex_base::utf8::next_code_point(text, i);
//     ...
//   }
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvex_base::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;
// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// One step of decoding.
struct Decoded {
  char32_t code_point = REPLACEMENT;  // U+FFFD when the bytes are ill-formed
  // The bytes of the sequence, or of the maximal ill-formed subsequence (the
  // longest start of a well-formed sequence, at least one byte) when ill-formed.
  std::size_t length = 1;
  bool valid = false;
};

// Decodes the sequence that starts at `offset`; `offset` must be less than
// `text.size()`.
Decoded decode(std::string_view text, std::size_t offset) noexcept;

// Whether `bytes` is well-formed UTF-8.
bool is_valid(std::string_view bytes) noexcept;

// The byte offset of the first ill-formed sequence, or none when all is valid.
std::optional<std::size_t> first_invalid(std::string_view bytes) noexcept;

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD (the
// Unicode-recommended practice, as most decoders do it).
std::string lossy(std::string_view bytes);

// Decodes the code point that starts at `offset` and moves `offset` past it.
// On ill-formed input gives U+FFFD and moves one byte.
char32_t next_code_point(std::string_view text, std::size_t& offset) noexcept;

// Appends the UTF-8 form of `code_point` (U+FFFD for a surrogate or a value
// beyond U+10FFFF).
void append(std::string& out, char32_t code_point);

// The number of code points (an ill-formed byte counts as one, as
// next_code_point steps).
std::size_t count_code_points(std::string_view text) noexcept;

// The start of `text` at most `most` bytes long, cut at a character's edge:
// a sequence `most` would split is left out whole.
std::string_view cut(std::string_view text, std::size_t most) noexcept;

}  // namespace korvex_base::utf8
