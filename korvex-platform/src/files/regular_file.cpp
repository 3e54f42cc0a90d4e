// A plain file read through a ConfinedFolder: the folder it lies in is opened
// as named (links in its own path followed), the file by its name alone,
// never through a link, and judged on what was opened; the confined reader's
// errors become the refusals packers tell apart.
#include "korvex/platform/files/regular_file.hpp"

#include <utility>

#include "korvex/platform/files/confined_folder.hpp"

namespace korvex_platform::files {

namespace {

korvex::Err<RegularFileFailure> refused(Refusal refusal, std::string text = {}) {
  return korvex::Err<RegularFileFailure>{RegularFileFailure{refusal, std::move(text)}};
}

}  // namespace

korvex::Result<std::string, RegularFileFailure> read_regular_file(const ConfinedFolder& folder,
                                                                  const std::filesystem::path& name,
                                                                  std::uint64_t most) {
  auto bytes = folder.read(name, most);
  if (!bytes) {
    ConfinedError error = std::move(bytes).error();
    switch (error.kind) {
      case ConfinedError::Kind::link: return refused(Refusal::link);
      case ConfinedError::Kind::not_file: return refused(Refusal::not_plain);
      default: return refused(Refusal::failed, std::move(error.text));
    }
  }
  if (!*bytes) return refused(Refusal::too_big);
  return std::move(**bytes);
}

korvex::Result<std::string, RegularFileFailure> read_regular_file(const std::filesystem::path& path,
                                                                  std::uint64_t most) {
  auto folder = ConfinedFolder::open_root(path.parent_path());
  if (!folder) return refused(Refusal::failed, std::move(folder).error().text);
  return read_regular_file(*folder, path.filename(), most);
}

}  // namespace korvex_platform::files
