// The files an operation on installed.toml keeps beside it may be left cut or
// damaged, or edited by hand: the journal of an operation cut off, settling's
// note of what it took back, and the stamps of a package's files. Reading
// any text ends in a journal or an error (a note: a mark for each file of
// the journal, or why it won't do; stamps: stamps or none), and what reads is
// written to a text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "content/stamps.hpp"
#include "content/journal.hpp"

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
  // (A journal of as many files as the first byte says, the rest the note.)
  if (size > 0) {
    const std::size_t journal_files = std::size_t{data[0]} * 300;
    const auto noted = content::parse_undone(text.substr(1), journal_files);
    const auto* marks = std::get_if<std::vector<bool>>(&noted);
    if (marks != nullptr && marks->size() != journal_files) std::abort();
  }
  const content::Stamps stamps = content::Stamps::parse(text, 1);
  std::vector<std::pair<std::string, content::StampedFile>> files(stamps.files().begin(), stamps.files().end());
  const content::Stamps again = content::Stamps::parse(content::stamps_text(files), 1);
  // A path holding a line feed is left out of a stamps file, so it can't come back.
  if (again.files() != stamps.files()) std::abort();
  return 0;
}
