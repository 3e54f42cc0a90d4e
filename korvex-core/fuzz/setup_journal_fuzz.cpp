// journal.toml is read back from the player's disk, where anything may have
// happened to it: any bytes must give a journal or an error, never a crash.
// Checked: a journal that reads is written and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/core/setup/journal.hpp"
#include "korvex/core/setup/journal_record.hpp"
#include "korvex/records/record/toml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvex_core::setup::Journal;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto journal = Journal::from_toml(text);
  if (!journal) {
    (void)journal.error().render();
    return 0;
  }
  for (const auto& change : journal->change) (void)korvex_core::setup::debug_text(change);
  auto written = korvex_records::record::to_toml(*journal);
  if (!written) return 0;  // a path that isn't Unicode can't be written
  auto again = Journal::from_toml(*written);
  if (!again || !(*again == *journal)) std::abort();
  return 0;
}
