// `kb search`: what router developers wrote down (every router's notes.md and
// MODLOG.md and the comment lines of its router.toml), in a routers folder and
// in the router packages cached from content hubs, searched for lines holding
// every word.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

// One searched text: "{entry}/{file}" or "hub:{router id}/{file}".
struct KbDocument {
  std::string label;
  std::string text;
};

// The documents of a routers folder and of the hub caches under `data_folder`
// (cache/hubs/*/packages/*), in that order.
std::vector<KbDocument> kb_documents(const std::filesystem::path& routers, const std::filesystem::path* data_folder);

// Prints the matching lines of `documents` for the lower-case `words`.
void kb_print_matches(std::span<const KbDocument> documents, std::span<const std::string> words, bool all,
                      std::ostream& out);

// The command's handler: the words after `kb`.
CommandResult run_kb_search(Words args, std::ostream& out);

}  // namespace korvex_cli
