// Object dumps come from games and from whoever hands a developer two files:
// reading any bytes must give a dump, never a crash or a hang, and comparing
// two of them must finish. Checked: a dump compared with itself has no
// changes, and every class renamed was a vanished class of the old dump.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/tooling/dump/dump_diff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex_tooling::dump;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first half is the old dump, the rest the new one.
  const ObjectDump old_dump = parse_object_dump(text.substr(0, size / 2));
  const ObjectDump new_dump = parse_object_dump(text.substr(size / 2));
  if (!diff_object_dumps(new_dump, new_dump).is_empty()) std::abort();
  const DumpDiff diff = diff_object_dumps(old_dump, new_dump);
  for (const ClassRenamed& renamed : diff.classes_renamed) {
    if (!old_dump.classes.contains(renamed.old_name) || new_dump.classes.contains(renamed.old_name)) std::abort();
  }
  return 0;
}
