// The text rules every layer shares: trimming and case folding, and the key
// two paths are compared by. Two kinds of trimming and folding, kept apart on
// purpose: the ASCII forms work on bytes (white space as C's isspace has it in
// the "C" locale, letters A to Z) and serve words of our own, command lines
// and OS texts; the Unicode forms read UTF-8 through korvex_base's codec and
// take the character data (White_Space, simple case mappings) from utf8proc,
// the one source of it in both builds, and serve what people write. Results
// of trimming are views into the text given.
//
//   auto word = text::trim(line);                   // ASCII white space
//   auto name = text::trim_white_space(raw);        // Unicode White_Space
//   if (text::to_lower(exe).ends_with(".exe")) ...  // every script's letters
//   if (text::path_key(a) == text::path_key(b)) ...  // C:\Games is c:/games
#pragma once

#include <string>
#include <string_view>

namespace korvex_base::text {

// ASCII white space: space, tab, line feed, vertical tab, form feed, return.
inline constexpr std::string_view ASCII_WHITE_SPACE = " \t\n\v\f\r";

// `text` without the bytes of `blanks` at both ends, at the start or at the
// end. A caller that trims a narrower set (a format's own blanks) names it.
std::string_view trim(std::string_view text, std::string_view blanks = ASCII_WHITE_SPACE);
std::string_view trim_start(std::string_view text, std::string_view blanks = ASCII_WHITE_SPACE);
std::string_view trim_end(std::string_view text, std::string_view blanks = ASCII_WHITE_SPACE);

// Unicode's White_Space property: the separators Zs, Zl and Zp and the
// controls U+0009 to U+000D and U+0085.
bool is_white_space(char32_t code_point);

// `text` without White_Space at both ends, at the start or at the end.
// Ill-formed bytes are never trimmed.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// ASCII letters in lower case; every other byte as it is.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
// Whether a and b are equal, ASCII letters compared without regard to case and
// every other byte exactly.
bool ascii_iequal(std::string_view a, std::string_view b);

// Simple (one code point to one code point) case mapping of every character.
// Ill-formed bytes are kept as they are.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// `path` with every "\" made "/": the form a path is written in where "/"
// alone parts names (archive members, texts a user reads). Nothing else
// changes.
std::string with_slashes(std::string_view path);

// The form in which two paths are compared as Windows compares names:
// with_slashes, then to_lower. Nothing else changes: "." and ".." parts,
// doubled and trailing separators stay, and so do ill-formed bytes. A caller
// that folds more (a trailing "/") does so on the result.
std::string path_key(std::string_view path);

// Whether `path` lies inside `folder`, both compared by path_key and by whole
// names: D:\Games\Foo holds D:\Games\Foo\x and itself, not D:\Games\FooBar.
// An empty folder holds nothing.
bool path_is_inside(std::string_view path, std::string_view folder);

}  // namespace korvex_base::text
