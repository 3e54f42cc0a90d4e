// `kb search`: collects every document first (the routers folder, then the
// hub caches), then prints each matching line with its label and number; at
// most 20 unless --all.
#include "korvex/cli/kb_search.hpp"

#include <system_error>

#include <fmt/format.h>

#include "korvex/base/utf8.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/platform/files/folder_entries.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/base/text.hpp"

namespace korvex_cli {

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

// Finds the note lines about routers that hold every given word, ignoring case. run_kb_search
// splits its arguments into words and options, kb_documents gathers the labelled texts, and
// kb_print_matches scans them line by line. A label does more than name its source, because its
// ending decides which lines of the text are searched. Files and packages that can't be read are
// passed over, so one bad source doesn't stop the search.
constexpr std::size_t SHOWN = 20;
constexpr std::string_view NEEDS_WORDS = "kb search needs some words";
constexpr std::string_view NOTE_FILES[] = {"notes.md", "MODLOG.md", "router.toml"};

// Compares the whole name, case included, so `docs/notes.md` inside a package doesn't count as a
// note.
bool is_note_file(std::string_view name) {
  for (std::string_view note : NOTE_FILES) {
    if (name == note) return true;
  }
  return false;
}

}  // namespace

// The order of the documents is the order of the output: local routers come before hub packages.
// With a null `data_folder` only the local ones are returned.
std::vector<KbDocument> kb_documents(const fs::path& routers, const fs::path* data_folder) {
  std::vector<KbDocument> documents;
  for (const fs::path& entry : korvex_platform::files::folder_entries(routers)) {
    std::string entry_name = files::path_text(entry.filename());
    for (std::string_view name : NOTE_FILES) {
      fs::path file = entry / fs::path(std::string(name));
      // With the error code a failed lookup counts as "no such file"; the overload without it
      // could throw and end the search.
      std::error_code error;
      if (!fs::is_regular_file(file, error)) continue;
      auto text = files::read_text(file);
      if (!text) continue;
      documents.push_back(KbDocument{entry_name + "/" + std::string(name), std::move(*text)});
    }
  }
  if (data_folder == nullptr) return documents;
  for (const fs::path& hub : korvex_platform::files::folder_entries(*data_folder / "cache" / "hubs")) {
    for (const fs::path& package_file : korvex_platform::files::folder_entries(hub / "packages")) {
      auto package = korvex_content::content::read_package_files(package_file);
      if (!package) continue;
      for (const auto& item : package->items) {
        if (item.kind != korvex_content::content::ItemKind::router) continue;
        for (const auto& [name, bytes] : item.files) {
          if (!is_note_file(name)) continue;
          documents.push_back(KbDocument{"hub:" + item.id + "/" + name, korvex_base::utf8::lossy(bytes)});
        }
      }
    }
  }
  return documents;
}

// Expects `words` in lower case already, since only the line is lowered here. Words match as
// substrings, in any order, but all of them must be on the same line.
void kb_print_matches(std::span<const KbDocument> documents, std::span<const std::string> words, bool all,
                      std::ostream& out) {
  std::int32_t matches = 0;
  for (const KbDocument& document : documents) {
    bool comments_only = document.label.ends_with("router.toml");
    std::string_view text = document.text;
    std::size_t number = 0;
    while (!text.empty()) {
      std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      ++number;
      std::string lower = korvex_base::text::to_lower(line);
      // Of a router.toml only lines that begin with # after white space are searched; a comment
      // behind a value on the same line is not.
      if (comments_only && !korvex_records::text::trim_white_space(lower).starts_with('#')) continue;
      bool every = true;
      for (const std::string& word : words) {
        if (lower.find(word) == std::string::npos) {
          every = false;
          break;
        }
      }
      if (!every) continue;
      // Matches are counted past the shown ones for the closing line. The count stops at its
      // largest value, as signed overflow would be undefined.
      if (matches < INT32_MAX) ++matches;
      if (static_cast<std::size_t>(matches) <= SHOWN || all) {
        out << fmt::format("{}:{}: {}\n", document.label, number, korvex_records::text::trim_white_space(line));
      }
    }
  }
  if (matches == 0) {
    out << fmt::format("nothing about `{}` in {} notes\n", fmt::join(words, " "), documents.size());
  } else if (static_cast<std::size_t>(matches) > SHOWN && !all) {
    // With 23 matches and no --all, 20 lines are printed and this says 3 more.
    out << fmt::format("... {} more (--all, or more words)\n", static_cast<std::size_t>(matches) - SHOWN);
  }
}

CommandResult run_kb_search(Words args, std::ostream& out) {
  if (args.empty() || args[0] != "search") {
    return failure(fmt::format("expected `kb search TEXT`\n{}", router_usage_text()));
  }
  std::vector<std::string> words;
  // The words end at the first argument that starts with two dashes: `search foo --all bar` looks
  // for foo alone, and `search --all foo` has no words and fails.
  for (std::size_t i = 1; i < args.size() && !args[i].starts_with("--"); ++i) {
    words.push_back(korvex_base::text::to_lower(args[i]));
  }
  if (words.empty()) return failure(std::string(NEEDS_WORDS));
  fs::path routers("routers");
  bool all = false;
  bool routers_seen = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--all") all = true;
    if (args[i] == "--routers" && !routers_seen) {
      routers_seen = true;
      // Only the first --routers counts; as the last argument, without a value, it leaves the
      // default folder.
      if (i + 1 < args.size()) routers = files::path_from_utf8(args[i + 1]);
    }
  }
  std::optional<fs::path> data = files::user_data_folder();
  std::vector<KbDocument> documents = kb_documents(routers, data ? &*data : nullptr);
  kb_print_matches(documents, words, all, out);
  return korvex::ok();
}

}  // namespace korvex_cli
