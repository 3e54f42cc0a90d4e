// Reading and writing proposal files. Reading walks the archive's entries
// once: folder entries are passed over, every other name is checked part by
// part before its bytes are read, and the declared sizes are summed against
// the package cap before each read (a member never inflates past its declared
// size), so a small hostile file can't make the reader hold more than that.
#include "korvex/content/proposal/proposal_file.hpp"

#include "korvex/base/file_names.hpp"
#include "korvex/base/text.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/content/archive/zip.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/records/record/codec.hpp"
#include "korvex/records/record/toml.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_content::proposal::Proposal> {
  using P = korvex_content::proposal::Proposal;
  static constexpr std::string_view name = "Proposal";
  static constexpr auto fields =
      std::make_tuple(required("router", &P::router), required("base_version", &P::base_version),
                      required("message", &P::message), required("check", &P::check), required("changed", &P::changed),
                      required("added", &P::added), required("removed", &P::removed));
};

}  // namespace korvex_records::record

namespace korvex_content::proposal {

namespace {

using korvex_records::format;
namespace record = korvex_records::record;
namespace files = korvex_platform::files;
namespace file_names = korvex_base::file_names;

bool has_control(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Whether a path leaves the router's folder or names no place in it: rooted,
// an empty, "." or ".." part, or a ":" (a drive or a stream on Windows), with
// "\" taken for the separator Windows takes it for.
bool leaves_folder(std::string_view path) {
  for (std::string_view rest = path;;) {
    const std::size_t end = rest.find_first_of("/\\");
    const std::string_view part = rest.substr(0, end);
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos) return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

// The fault of the first "/"-separated part of a path that no file can have,
// by the one name rule.
file_names::NameFault first_name_fault(std::string_view path) {
  for (std::string_view rest = path;;) {
    const std::size_t end = rest.find('/');
    const file_names::NameFault fault = file_names::name_fault(rest.substr(0, end));
    if (fault != file_names::NameFault::none || end == std::string_view::npos) return fault;
    rest.remove_prefix(end + 1);
  }
}

// Why is_router_path refuses a path: it points outside the proposal, or else
// a part of it is a name Windows gives no file, and the name rule says why.
std::string refusal_text(std::string_view path) {
  const file_names::NameFault fault = leaves_folder(path) ? file_names::NameFault::none : first_name_fault(path);
  if (fault == file_names::NameFault::none) return format(POINTS_OUTSIDE, path);
  return format(NOT_A_FILE_NAME, files::bad_name_text(path), file_names::name_fault_reason(fault));
}

korvex::Result<ProposalBundle, std::string> read_archive(archive::Source& source, std::string_view shown) {
  auto zip = archive::ZipReader::open(source);
  if (!zip) return korvex::Err{format(NOT_A_PROPOSAL, shown)};
  if (zip->entries().size() > MAX_PROPOSAL_ENTRIES) return korvex::Err{format(TOO_MANY_ENTRIES, MAX_PROPOSAL_ENTRIES)};
  std::map<std::string, std::string> stored;
  std::uint64_t total = 0;
  for (const archive::ZipEntry& entry : zip->entries()) {
    if (entry.is_folder()) continue;
    std::string name = korvex_base::text::with_slashes(entry.name);
    if (!is_router_path(name)) return korvex::Err{refusal_text(name)};
    // The room left is never negative, so the sum can't wrap however large
    // the declared sizes are.
    const std::uint64_t room = content::PACKAGE_SIZE_CAP - total;
    if (entry.uncompressed_size > room) return korvex::Err{std::string(content::TOO_BIG)};
    total += entry.uncompressed_size;
    auto bytes = zip->read(entry, room);
    if (!bytes) return korvex::Err{std::move(bytes).error()};
    stored.insert_or_assign(std::move(name), std::move(*bytes));
  }

  const auto toml = stored.find(std::string(PROPOSAL_TOML));
  if (toml == stored.end()) return korvex::Err{std::string(NO_PROPOSAL_TOML)};
  auto proposal = parse_proposal_toml(korvex_base::utf8::lossy(toml->second));
  if (!proposal) return korvex::Err{std::move(proposal).error()};
  for (const auto* list : {&proposal->changed, &proposal->added, &proposal->removed}) {
    for (const std::string& path : *list) {
      if (!is_router_path(path)) return korvex::Err{refusal_text(path)};
    }
  }

  ProposalBundle bundle;
  bundle.proposal = std::move(*proposal);
  const auto signature = stored.find(std::string(publish::SIGNATURE_MEMBER));
  if (signature != stored.end()) {
    auto read = publish::parse_signature_toml(korvex_base::utf8::lossy(signature->second));
    if (!read) return korvex::Err{std::move(read).error()};
    auto checked = publish::check_package_signature(read->signature, stored);
    if (!checked) return korvex::Err{std::move(checked).error()};
    bundle.signature = std::move(read->signature);
  }
  for (auto& [name, bytes] : stored) {
    if (name.starts_with(FILES_PREFIX)) bundle.files.emplace(name.substr(FILES_PREFIX.size()), std::move(bytes));
  }
  return bundle;
}

}  // namespace

std::string proposal_toml_text(const Proposal& proposal) { return record::to_toml(proposal).value(); }

korvex::Result<Proposal, std::string> parse_proposal_toml(std::string_view text) {
  auto read = record::from_toml<Proposal>(text, {record::KeyOrder::document});
  if (!read) return korvex::Err{format(PROPOSAL_TOML_ERROR, read.error().render())};
  return std::move(read).value();
}

bool is_router_path(std::string_view path) { return !has_control(path) && files::join_relative({}, path).has_value(); }

std::vector<std::pair<std::string, std::string>> proposal_entries(const ProposalBundle& bundle) {
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(bundle.files.size() + 1);
  entries.emplace_back(std::string(PROPOSAL_TOML), proposal_toml_text(bundle.proposal));
  for (const auto& [path, bytes] : bundle.files) entries.emplace_back(format("{}{}", FILES_PREFIX, path), bytes);
  return entries;
}

std::string default_proposal_file(std::string_view router_id) { return format("{}.{}", router_id, PROPOSAL_EXTENSION); }

korvex::Result<void, std::string> check_proposal_limits(const ProposalBundle& bundle) {
  const Proposal& proposal = bundle.proposal;
  for (const auto* list : {&proposal.changed, &proposal.added, &proposal.removed}) {
    for (const std::string& path : *list) {
      if (!is_router_path(path)) return korvex::Err{files::bad_name_text(path)};
    }
  }
  const auto entries = proposal_entries(bundle);
  std::uint64_t total =
      bundle.signature ? publish::signature_toml_text(*bundle.signature).size() : content::SIGNATURE_ROOM;
  for (const auto& [name, bytes] : entries) total += bytes.size();
  if (entries.size() + 1 > MAX_PROPOSAL_ENTRIES) return korvex::Err{format(TOO_MANY_ENTRIES, MAX_PROPOSAL_ENTRIES)};
  if (total > content::PACKAGE_SIZE_CAP) return korvex::Err{std::string(content::TOO_BIG)};
  return korvex::ok();
}

korvex::Result<void, std::string> write_proposal_file(const ProposalBundle& bundle, const std::filesystem::path& path) {
  if (auto fits = check_proposal_limits(bundle); !fits) return fits;
  archive::ZipWriter writer;
  for (const auto& [name, bytes] : proposal_entries(bundle)) {
    auto added = writer.add(name, bytes);
    if (!added) return added;
  }
  if (bundle.signature) {
    auto added = writer.add(publish::SIGNATURE_MEMBER, publish::signature_toml_text(*bundle.signature));
    if (!added) return added;
  }
  auto archive = std::move(writer).finish();
  if (!archive) return korvex::Err{std::move(archive).error()};
  auto written = files::write_whole(path, *archive);
  if (!written) return korvex::Err{format("{}: {}", files::path_text(path), written.error())};
  return korvex::ok();
}

korvex::Result<ProposalBundle, std::string> read_proposal_bytes(std::string_view bytes, std::string_view shown) {
  archive::MemorySource source(bytes);
  return read_archive(source, shown);
}

korvex::Result<ProposalBundle, std::string> read_proposal_file(const std::filesystem::path& path) {
  const std::string shown = files::path_text(path);
  auto source = archive::FileSource::open(path);
  if (!source) return korvex::Err{format("{}: {}", shown, source.error())};
  return read_archive(*source, shown);
}

}  // namespace korvex_content::proposal
