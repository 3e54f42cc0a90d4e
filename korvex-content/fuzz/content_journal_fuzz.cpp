// The files an operation on installed.toml keeps beside it may be left cut or
// damaged, or edited by hand: the journal of an operation cut off, settling's
// note of what it took back, and the stamps of a package's files. Reading
// any text ends in a journal or an error (a note: a mark for each file of
// the journal, or why it won't do; stamps: stamps or none), and what reads is
// written to a text that reads back the same.
#include <charconv>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "content/stamps.hpp"
#include "content/journal.hpp"

namespace {

// The index each whole line of a note holds (a last line cut off left out),
// or none when a line isn't a plain decimal number.
std::optional<std::vector<std::size_t>> whole_lines(std::string_view note) {
  std::vector<std::size_t> lines;
  for (std::size_t start = 0, end = note.find('\n'); end != std::string_view::npos;
       start = end + 1, end = note.find('\n', start)) {
    std::size_t index = 0;
    const std::string_view line = note.substr(start, end - start);
    const auto [past, error] = std::from_chars(line.data(), line.data() + line.size(), index);
    if (line.empty() || error != std::errc() || past != line.data() + line.size()) return std::nullopt;
    lines.push_back(index);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace content = korvex_content::content;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto pending = content::parse_pending(text)) {
    auto written = content::pending_text(*pending);
    if (written) {
      auto again = content::parse_pending(*written);
      if (!again || *again != *pending) std::abort();
    }
  }
  // (A journal of as many files as the first two bytes say, any count up to
  // 65535, the rest the note.) A note read marks a file for each whole line,
  // the index of a file of the journal, and nothing else; one whose largest
  // index is N is refused for a journal of N files and read for one of N + 1.
  if (size > 1) {
    const std::string_view note = text.substr(2);
    const auto lines = whole_lines(note);
    const auto reads_as = [&](std::size_t journal_files) {
      const auto noted = content::parse_undone(note, journal_files);
      const auto* marks = std::get_if<std::vector<bool>>(&noted);
      if (marks == nullptr) return false;
      std::vector<bool> expected(journal_files, false);
      if (!lines) std::abort();
      for (std::size_t index : *lines) {
        if (index >= journal_files) std::abort();
        expected[index] = true;
      }
      if (expected != *marks) std::abort();
      return true;
    };
    (void)reads_as(std::size_t{data[0]} | std::size_t{data[1]} << 8);
    if (lines && !lines->empty()) {
      const std::size_t top = *std::max_element(lines->begin(), lines->end());
      if (top < (std::size_t{1} << 20) && (reads_as(top) || !reads_as(top + 1))) std::abort();
    }
  }
  const content::Stamps stamps = content::Stamps::parse(text, 1);
  std::vector<std::pair<std::string, content::StampedFile>> files(stamps.files().begin(), stamps.files().end());
  const content::Stamps again = content::Stamps::parse(content::stamps_text(files), 1);
  // A path holding a line feed is left out of a stamps file, so it can't come back.
  if (again.files() != stamps.files()) std::abort();
  return 0;
}
