// Member names and capped member reads over the zip reader; the size message
// is the files layer's, so a list file and a list member read alike.
#include "korvex/content/archive/members.hpp"

#include "korvex/platform/files/text_file.hpp"

namespace korvex_content::archive {

std::vector<std::string> collect_archive_member_names(const ZipReader& zip) {
  std::vector<std::string> names;
  names.reserve(zip.entries().size());
  for (const ZipEntry& entry : zip.entries()) names.push_back(entry.name);
  return names;
}

korvex::Result<std::string, std::string> read_zip_member_capped(const ZipReader& zip, const ZipEntry& entry,
                                                                std::uint64_t limit, std::string_view name) {
  if (entry.uncompressed_size > limit) return korvex::Err{korvex_platform::files::bigger_than_text(name, limit)};
  auto bytes = zip.read(entry, limit);
  if (!bytes) return korvex::Err{korvex_platform::files::named_error(name, bytes.error())};
  return bytes;
}

}  // namespace korvex_content::archive
