// How the publishing commands (`keys`, `package`, `hub`, `feed`) read their
// words: positional words by their place, whatever they look like; an option
// is the first word equal to it, searched from the sub-command word on, and
// its value is the word after it. Every other word is passed over.
//
//   auto key_file = option_value(args, "--key", KEY_NEEDS_FILE);   // error when "--key" is last
//   if (!key_file) return failure(key_file.error());
//   if (!*key_file) ...                                            // no "--key" at all
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvex/cli/frame.hpp"

namespace korvex_cli::publish_words {

inline constexpr std::string_view KEY_NEEDS_FILE = "--key needs a file";
inline constexpr std::string_view OUT_NEEDS_FILE = "--out needs a file";
inline constexpr std::string_view EXPECTED_HUB_INDEX_URL = "expected HUB_INDEX_URL";
// A file the command read, and what went wrong with it.
inline constexpr std::string_view PATH_ERROR = "{}: {}";

// The value of the first `option` in `args` (the sub-command word first);
// none when the option isn't there; `last_text` when it is the last word.
korvex::Result<std::optional<std::string>, std::string> option_value(Words args, std::string_view option,
                                                                     std::string_view last_text);

// The word at `place`, none when there are fewer words.
std::optional<std::string> word_at(Words args, std::size_t place);

// "{}\n{}": a sub-command error followed by the publishing lines of the usage text.
std::string with_usage(std::string_view text);

}  // namespace korvex_cli::publish_words
