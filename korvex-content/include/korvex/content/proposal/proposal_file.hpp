// Proposal files: one contributor's change of one router, carried to the
// router's author as a zip archive of "proposal.toml" (which router, against
// which version, what changed and why, the router check's verdict), the new
// bytes of every changed and added file under "files/", and "signature.toml",
// the contributor's signature over every other entry.
//
// Proposal files come from other people. Reading one refuses every entry name
// and `removed` path that would land outside the router's folder
// (POINTS_OUTSIDE), or that holds a name Windows gives no file by the one name
// rule (NOT_A_FILE_NAME: a reserved or a control character, the signature's
// digest lines being "name TAB digest LF", a device's name, a dot or a blank
// at the end), more than MAX_PROPOSAL_ENTRIES entries and more than 512 MB
// unpacked.
//
//   auto bundle = proposal::read_proposal_file(path);      // checks its signature
//   auto written = proposal::write_proposal_file(*bundle, out);   // whole, or not at all
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvex/content/publish/signature_toml.hpp"
#include "korvex/result.hpp"

namespace korvex_content::proposal {

inline constexpr std::string_view PROPOSAL_EXTENSION = "korvex-proposal";
inline constexpr std::string_view PROPOSAL_TOML = "proposal.toml";
inline constexpr std::string_view FILES_PREFIX = "files/";

inline constexpr std::string_view NOT_A_PROPOSAL = "{}: not a proposal file";
inline constexpr std::string_view POINTS_OUTSIDE = "`{}` points outside the proposal";
// An entry's name or a `removed` path that stays inside the router's folder
// but holds a name Windows gives no file: the checked join's sentence for it
// (files::bad_name_text), then why (korvex_base::file_names::name_fault_reason).
inline constexpr std::string_view NOT_A_FILE_NAME = "{}: {}";
inline constexpr std::string_view NO_PROPOSAL_TOML = "it has no proposal.toml";
inline constexpr std::string_view PROPOSAL_TOML_ERROR = "proposal.toml: {}";
inline constexpr std::string_view TOO_MANY_ENTRIES = "it holds more than {} entries";

// The most entries a proposal file may hold, folder entries included: far
// more files than a router's folder holds, far fewer than a hostile central
// directory could name.
inline constexpr std::uint64_t MAX_PROPOSAL_ENTRIES = 10000;

// The content of "proposal.toml", its keys in the order they are written.
struct Proposal {
  std::string router;
  std::string base_version;
  std::string message;
  std::string check;
  std::vector<std::string> changed;
  std::vector<std::string> added;
  std::vector<std::string> removed;
  bool operator==(const Proposal&) const = default;
};

// A router's files in memory: relative path with "/" separators -> bytes.
using RouterFiles = std::map<std::string, std::string>;

// A proposal as it travels in a proposal file.
struct ProposalBundle {
  Proposal proposal;
  std::optional<publish::PackageSignature> signature;
  RouterFiles files;  // the new bytes of every path of `changed` and `added`
  bool operator==(const ProposalBundle&) const = default;
};

// The text of "proposal.toml".
std::string proposal_toml_text(const Proposal& proposal);
// Reads "proposal.toml" strictly: all seven keys, no other; the error is
// "proposal.toml: {}" with the reader's message.
korvex::Result<Proposal, std::string> parse_proposal_toml(std::string_view text);

// Whether a relative path of a router may be written or deleted inside its
// folder: every "/"-separated part passes the checked join, and no control
// character. The empty path never does.
bool is_router_path(std::string_view path);

// The entries that are signed and written, "signature.toml" left out:
// "proposal.toml" first, then "files/{path}" in path order.
std::vector<std::pair<std::string, std::string>> proposal_entries(const ProposalBundle& bundle);

// "{router id}.korvex-proposal".
std::string default_proposal_file(std::string_view router_id);

// Whether the bundle, once signed, is a proposal file the reader takes back:
// every path of `changed`, `added` and `removed` a router path (else the
// checked join's "`{}` can't be used as a file name"), at most
// MAX_PROPOSAL_ENTRIES entries and 512 MB (content::TOO_BIG), a signature to
// come counted at content::SIGNATURE_ROOM bytes.
korvex::Result<void, std::string> check_proposal_limits(const ProposalBundle& bundle);

// Writes the archive whole (a temporary file beside it, then a rename),
// replacing a file that is there, once check_proposal_limits passes. The
// error is "{path}: {why}", the archive writer's text or the limits' text.
korvex::Result<void, std::string> write_proposal_file(const ProposalBundle& bundle, const std::filesystem::path& path);

// Reads a proposal file from its bytes; `shown` names it in messages.
korvex::Result<ProposalBundle, std::string> read_proposal_bytes(std::string_view bytes, std::string_view shown);
// Reads and checks a proposal file: "{path}: {why}" when it can't be opened,
// "{path}: not a proposal file" when it isn't a zip, then the texts above, the
// archive reader's, or the signature check's.
korvex::Result<ProposalBundle, std::string> read_proposal_file(const std::filesystem::path& path);

}  // namespace korvex_content::proposal
