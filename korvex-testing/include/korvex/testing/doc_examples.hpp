// The examples and sections of the repository's documents, for the tests that
// keep the documents true to the code: each fenced code block of a Markdown
// file with the words of its info string and the line it opens on, and each
// heading as GitHub shows it and links to it. A module's tests check the
// examples whose format it owns with its own readers.
//
//   for (const DocExample& e : doc_examples(source / "docs" / "lua-api.md").value())
//     if (e.language == "lua" && e.kind == "addon") run(e.text);   // where(e) names it
//
// A block opens with a line that starts with three backticks and closes with
// the next line that is just three backticks; the info string is
// "<language> [<kind> [<name>]]", e.g. "toml router" or "lua device door".
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_testing {

struct DocExample {
  std::filesystem::path file;
  std::size_t line = 0;  // of the opening fence, counted from 1
  std::string language;  // the info string's first word; empty without one
  std::string kind;      // its second word; empty without one
  std::string name;      // its third word; empty without one
  std::string text;      // the lines between the fences, each ending in "\n"
};

// "{file}:{line} ({language} {kind})", for failure messages.
std::string where(const DocExample& example);

// The fenced blocks of a Markdown text, in order; an unclosed block is an error.
korvex::Result<std::vector<DocExample>, std::string> markdown_examples(std::string_view text,
                                                                       const std::filesystem::path& file);

// The headings outside fenced blocks, without their "#" marks and with the
// backticks of inline code removed ("`[[block.content]]`" reads "[[block.content]]").
std::vector<std::string> markdown_headings(std::string_view text);

// The anchor GitHub gives a heading: lower case, every character but
// letters, digits, "-", "_" and spaces dropped, spaces made "-".
std::string heading_anchor(std::string_view heading);

// The whole file as text; "{path}: can't be read" when it can't be.
korvex::Result<std::string, std::string> read_text(const std::filesystem::path& file);

// The fenced blocks of a Markdown file.
korvex::Result<std::vector<DocExample>, std::string> doc_examples(const std::filesystem::path& file);

// The documents whose examples the tests check: the Markdown files of
// `docs/` and of the agent pack `agent/` below the source root, sorted.
std::vector<std::filesystem::path> example_documents(const std::filesystem::path& source_root);

}  // namespace korvex_testing
