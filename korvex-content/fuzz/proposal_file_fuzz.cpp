// Proposal files come from other people: reading any bytes ends in a bundle
// or an error text, never a crash, a hang or memory beyond the caps; every
// path of a bundle that reads stays inside the router's folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/content/proposal/proposal_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace proposal = korvex_content::proposal;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto bundle = proposal::read_proposal_bytes(bytes, "fuzz.korvex-proposal");
  if (!bundle) return 0;
  for (const auto& [path, file] : bundle->files) {
    if (!proposal::is_router_path(path)) std::abort();
  }
  for (const std::string& path : bundle->proposal.removed) {
    if (!proposal::is_router_path(path)) std::abort();
  }
  return 0;
}
