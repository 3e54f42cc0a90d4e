// Unicode helpers the records and their checks share that need character
// data: blank tests and words, letters and digits, upper case, beside the
// White_Space trimming and case mapping every layer shares. Character data
// comes from utf8proc; nothing here keeps tables of its own. UTF-8 itself (validation, lossy decoding, code points)
// is korvex_base's codec, korvex/base/utf8.hpp.
//
//   auto secret = text::trim_white_space(raw);      // a view into `raw`
//   if (text::is_blank(name)) problems.push_back(...);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvex/base/text.hpp"

namespace korvex_records::text {

// The rules every layer shares, White_Space trimming and case mapping, are
// korvex_base's (korvex/base/text.hpp); the records' checks name them here.
using korvex_base::text::is_white_space;
using korvex_base::text::to_lower;
using korvex_base::text::to_upper;
using korvex_base::text::trim_white_space;

// True when `text` is empty after trimming White_Space at both ends.
bool is_blank(std::string_view text);

// The next run of characters that aren't White_Space, after skipping the
// White_Space before it (a view into `text`), or none when only White_Space
// is left. Ill-formed bytes count as word characters.
std::optional<std::string_view> next_word(std::string_view text);

// Letters of any script (the categories L and Nl) and digits or numbers of
// any script (Nd, Nl, No), as names are checked.
bool is_alphabetic(char32_t code_point);
bool is_numeric(char32_t code_point);

// The next word as next_word finds it, or an empty view when only White_Space
// is left; `rest` moves past the word, for reading a line word by word.
//
//   std::string_view rest = line, word;
//   while (!(word = text::take_word(rest)).empty()) ...
std::string_view take_word(std::string_view& rest);

// Unicode's Uppercase property (the letters of category Lu and the few other
// characters Unicode counts as upper case).
bool is_upper_case(char32_t code_point);

// The full upper case of one character: several characters for the few that
// Unicode maps so ("\u00DF" gives "SS"), else the simple mapping.
std::string full_upper_case(char32_t code_point);

}  // namespace korvex_records::text
