// Reading the documents' fenced blocks and headings: the text is cut into
// lines, a fence line opens a block (its info string split into words) and
// the next bare fence closes it; headings are the "#" lines met outside blocks.
#include "korvex/testing/doc_examples.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include "korvex/base/text.hpp"

namespace korvex_testing {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view FENCE = "```";

// The views point into `text`, so they hold only as long as it does. One '\r' is taken off each
// line's end, so a file with Windows line ends still matches FENCE exactly. A final newline adds
// no empty line: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

bool is_fence(std::string_view line) { return line.starts_with(FENCE); }

}  // namespace

// Gives for instance "docs/run.md:12 (toml draft)", or "docs/run.md:12 (toml)" for a block without
// a kind; the example's name is left out.
std::string where(const DocExample& example) {
  std::string text = example.file.generic_string() + ":" + std::to_string(example.line) + " (" + example.language;
  if (!example.kind.empty()) text += " " + example.kind;
  return text + ")";
}

// `file` only labels the examples and the error text; nothing is read from it here. The first
// block left open fails the whole call, so the blocks found before it aren't returned either.
korvex::Result<std::vector<DocExample>, std::string> markdown_examples(std::string_view text, const fs::path& file) {
  std::vector<DocExample> examples;
  const std::vector<std::string_view> lines = lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_fence(lines[i])) continue;
    DocExample example;
    example.file = file;
    // Counted from 1, and the line of the opening fence: the block's own text starts one line
    // further down.
    example.line = i + 1;
    const std::vector<std::string> words = words_of(lines[i].substr(FENCE.size()));
    if (!words.empty()) example.language = words[0];
    if (words.size() > 1) example.kind = words[1];
    if (words.size() > 2) example.name = words[2];
    std::size_t close = i + 1;
    // Only a line that is exactly the fence closes the block. One with an info string, such as
    // "```cpp", or with a blank before or after it becomes part of the text.
    while (close < lines.size() && lines[close] != FENCE) {
      example.text.append(lines[close]).push_back('\n');
      ++close;
    }
    if (close == lines.size()) {
      return korvex::Err{file.generic_string() + ":" + std::to_string(i + 1) + ": the code block isn't closed"};
    }
    examples.push_back(std::move(example));
    // Goes on from the closing fence, which the loop's own step then passes; otherwise that line
    // would be taken for the opening of another block.
    i = close;
  }
  return examples;
}

// Each fence line switches `in_block`, so that a "#" line inside a block, such as a shell comment,
// isn't taken for a heading.
std::vector<std::string> markdown_headings(std::string_view text) {
  std::vector<std::string> headings;
  bool in_block = false;
  for (std::string_view line : lines_of(text)) {
    if (is_fence(line)) {
      in_block = !in_block;
      continue;
    }
    if (in_block || !line.starts_with('#')) continue;
    const std::size_t marks = line.find_first_not_of('#');
    // The marks must be followed by a space: neither "##" alone nor "#include" is a heading.
    if (marks == std::string_view::npos || line[marks] != ' ') continue;
    std::string heading;
    for (char c : line.substr(marks + 1)) {
      if (c != '`') heading.push_back(c);
    }
    while (!heading.empty() && heading.back() == ' ') heading.pop_back();
    headings.push_back(std::move(heading));
  }
  return headings;
}

// Letters and digits, '-', '_' and every byte from 0x80 up (the parts of a UTF-8 character) stay,
// a space becomes '-', and the rest is dropped. Spaces aren't merged: "Read & write" gives
// "read--write".
std::string heading_anchor(std::string_view heading) {
  std::string anchor;
  for (char c : heading) {
    // std::isalnum is undefined for a negative value other than EOF, which a plain char holds for
    // non-ASCII bytes where char is signed.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || u >= 0x80) {
      anchor.push_back(korvex_base::text::ascii_lower(c));
    } else if (c == ' ') {
      anchor.push_back('-');
    }
  }
  return anchor;
}

korvex::Result<std::string, std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) return korvex::Err{file.generic_string() + ": can't be read"};
  return text.str();
}

korvex::Result<std::vector<DocExample>, std::string> doc_examples(const fs::path& file) {
  auto text = read_text(file);
  if (!text) return korvex::Err{std::move(text).error()};
  return markdown_examples(*text, file);
}

// Looks only at the files directly in each folder, not in folders below. One that can't be opened
// adds nothing, as its `error` ends the loop before the first entry.
std::vector<fs::path> example_documents(const fs::path& source_root) {
  std::vector<fs::path> documents;
  for (const char* folder : {"docs", "agent"}) {
    std::error_code error;
    for (fs::directory_iterator it(source_root / folder, error), end; !error && it != end; it.increment(error)) {
      if (it->path().extension() == ".md" && it->is_regular_file(error)) documents.push_back(it->path());
    }
  }
  // A directory iterator gives entries in no set order; sorting makes the list the same on every
  // machine.
  std::sort(documents.begin(), documents.end());
  return documents;
}

}  // namespace korvex_testing
