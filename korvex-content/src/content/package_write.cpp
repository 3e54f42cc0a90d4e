// Writing and signing packages: digest entries, signing, and the package file
// made by the zip writer and written whole.
#include "korvex/content/content/package_write.hpp"

#include <system_error>

#include "korvex/content/archive/zip.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_content::content {

// Lists a package's contents for signing, signs that list, checks the size limits and writes the
// zip. The digest list leaves the signature out, since a signature can't cover itself, while the
// member list built for the file puts it in. Signing stores its result in the package, so it has
// to come before writing for the file to carry it, and after the last change to the contents.
std::vector<DigestEntry> digest_entries(const Package& package) {
  std::vector<DigestEntry> entries;
  entries.push_back({"package.toml", package.toml_text});
  if (package.thumbnail) entries.push_back({"thumbnail.png", *package.thumbnail});
  for (const PackageItem& item : package.items) {
    for (const auto& [file, bytes] : item.files) entries.push_back({member_name(item, file), bytes});
  }
  return entries;
}

void sign_package(Package& package, const publish::SigningKey& key) {
  const auto entries = digest_entries(package);
  std::vector<publish::FileEntry> files;
  files.reserve(entries.size());
  for (const DigestEntry& entry : entries) files.push_back({entry.name, entry.bytes});
  package.signature = publish::sign_entries(files, key);
}

publish::Trust package_trust(const Package& package, const std::optional<publish::Feed>& feed,
                             std::string_view maker_key) {
  return publish::trust_of(package.signature, feed, maker_key);
}

std::vector<std::pair<std::string, std::string>> package_members(const Package& package) {
  std::vector<std::pair<std::string, std::string>> members;
  members.emplace_back("package.toml", package.toml_text);
  // An unsigned package is still written, just without this member.
  if (package.signature) {
    members.emplace_back(std::string(publish::SIGNATURE_MEMBER), publish::signature_toml_text(*package.signature));
  }
  if (package.thumbnail) members.emplace_back("thumbnail.png", *package.thumbnail);
  for (const PackageItem& item : package.items) {
    for (const auto& [file, bytes] : item.files) members.emplace_back(member_name(item, file), bytes);
  }
  return members;
}

// Sizes are the members' own bytes before zipping, without names or zip overhead. Both caps are
// inclusive, and the member count is judged first, so a package over both is told of the count.
korvex::Result<void, std::string> check_package_limits(const Package& package) {
  std::size_t count = 1;  // "package.toml"
  std::uint64_t total = package.toml_text.size();
  if (package.signature) {
    total += publish::signature_toml_text(*package.signature).size();
  } else {
    // Room is held for a signature not made yet, so signing later needs no second look at the
    // limits while the signature fits that room.
    total += SIGNATURE_ROOM;
  }
  // Counted signed or not: an unsigned package with a thumbnail and three item files counts 1 + 1
  // + 1 + 3 = 6.
  ++count;
  if (package.thumbnail) {
    total += package.thumbnail->size();
    ++count;
  }
  for (const PackageItem& item : package.items) {
    count += item.files.size();
    for (const auto& [file, bytes] : item.files) total += bytes.size();
  }
  if (count > PACKAGE_MEMBER_CAP) return korvex::Err{korvex_records::format(TOO_MANY_MEMBERS, PACKAGE_MEMBER_CAP)};
  if (total > PACKAGE_SIZE_CAP) return korvex::Err{std::string(TOO_BIG)};
  return {};
}

korvex::Result<void, std::string> write_package(const Package& package, const std::filesystem::path& path) {
  const auto fail = [&](std::string_view why) {
    return korvex::Err{korvex_records::format(PACKAGE_FILE_ERROR, korvex_platform::files::path_text(path), why)};
  };
  // Nothing is written that the reader would refuse.
  if (auto fits = check_package_limits(package); !fits) return fail(fits.error());
  // A bare file name has no parent, and there is no folder to make.
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail(error.message());
  }
  archive::ZipWriter writer;
  for (const auto& [name, bytes] : package_members(package)) {
    auto added = writer.add(name, bytes);
    if (!added) return fail(added.error());
  }
  // The whole archive is built before the path is written, so a failed add or finish leaves a file
  // already there as it was.
  auto archive_bytes = std::move(writer).finish();
  if (!archive_bytes) return fail(archive_bytes.error());
  auto written = korvex_platform::files::write_whole(path, *archive_bytes);
  if (!written) return fail(written.error());
  return {};
}

}  // namespace korvex_content::content
