// The agent pack's install and removal. Install reads and checks the whole
// pack before it changes anything, replaces the skill folder whole, then
// rewrites AGENTS.md with the section in place of the old one; remove takes
// both out again. An AGENTS.md that isn't UTF-8 text or whose markers are
// damaged is never rewritten, so no text of the user's is lost.
#include "korvex/cli/agent.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "korvex/base/utf8.hpp"
#include "korvex/cli/where.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/base/text.hpp"

namespace korvex_cli {

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace text = korvex_records::text;

// Relative to whichever base places picks, the project folder or the user's home. Install and
// remove both get their targets through places, so an edit here also moves the folder that remove
// looks for, and a skill installed under the old path is no longer found.
constexpr std::string_view SKILL_FOLDER = ".claude/skills/korvex-router";
constexpr std::string_view USAGE =
    "  korvex-cli agent install [--project DIR | --user] [--pack FOLDER]\n"
    "      Install the agent pack for developers' AI agents: a Claude Code skill\n"
    "      (.claude/skills/korvex-router, with its reference files) and a section of AGENTS.md\n"
    "      (Codex, Cursor, Copilot, Gemini CLI). Installing again updates it; your own text in\n"
    "      AGENTS.md stays. The pack is Korvex's agent/ folder (korvex-cli where).\n"
    "  korvex-cli agent remove [--project DIR | --user]\n"
    "      Take it out again.";

std::string damaged_markers_text(const fs::path& file) {
  return fmt::format(
      "{}: its korvex-router section markers are damaged (a begin marker without an end marker after it, or an end "
      "marker without a begin marker before it); mend or delete them by hand, then run this again",
      files::path_text(file));
}

// For codes set by the filesystem calls in this file, turned into the same kind of system text
// that the files module gives.
std::string error_text(const std::error_code& error) {
  return files::os_error_text(static_cast<std::uint32_t>(error.value()));
}

// The targets of one run, worked out from the words alone. Remove finds what install wrote only
// when it is given the same --project or --user.
struct Places {
  fs::path skill_folder;
  fs::path instructions;
  // The skill folder as the AGENTS.md section names it to the agent reading it, so it is display
  // text and is never opened as a path.
  std::string where;
};

// The value after the first `option`; none when absent or the last word.
std::optional<std::string> option_value(Words args, std::string_view option) {
  auto it = std::find(args.begin(), args.end(), option);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

Places places(Words args) {
  // --user is looked for first, so it wins when --project is given as well.
  if (std::find(args.begin(), args.end(), "--user") != args.end()) {
    // Windows keeps the user's folder in USERPROFILE; Linux's HOME stands in without it.
    fs::path home;
    if (auto profile = files::environment_value("USERPROFILE"))
      home = files::path_from_utf8(*profile);
    else if (auto unix_home = files::environment_value("HOME"))
      home = files::path_from_utf8(*unix_home);
    fs::path skill = home / files::path_from_utf8(SKILL_FOLDER);
    // The user's AGENTS.md lies in .codex, not beside the skill folder, so a relative name would
    // mislead its reader; the section gets the full path, with forward slashes.
    std::string where = korvex_base::text::with_slashes(files::path_text(skill));
    return Places{skill, home / files::path_from_utf8(".codex/AGENTS.md"), where};
  }
  // Without --project, or with --project as the last word, the current folder.
  const fs::path dir = files::path_from_utf8(option_value(args, "--project").value_or("."));
  // Here AGENTS.md and .claude share the project folder, so the relative name is enough, and the
  // text stays true when the project is moved or checked out elsewhere.
  return Places{dir / files::path_from_utf8(SKILL_FOLDER), dir / "AGENTS.md", std::string(SKILL_FOLDER)};
}

// Writes a file whole, its folder made first.
CommandResult write_file(const fs::path& path, std::string_view bytes) {
  std::error_code error;
  const fs::path parent = path.parent_path();
  // A bare file name has an empty parent, which create_directories would report as an error. That
  // happens with an empty --project value, where the path is just "AGENTS.md".
  if (!parent.empty()) {
    fs::create_directories(parent, error);
    if (error) return failure(fmt::format("{}: {}", files::path_text(parent), error_text(error)));
  }
  auto written = files::write_whole(path, bytes);
  if (!written) return failure(fmt::format("{}: {}", files::path_text(path), written.error()));
  return korvex::ok();
}

// A folder that is already gone counts as removed, since remove_all reports no error for it.
CommandResult remove_tree(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) return failure(error_text(error));
  return korvex::ok();
}

CommandResult install(Words args, std::ostream& out) {
  const Places at = places(args);
  fs::path pack;
  if (auto given = option_value(args, "--pack"))
    pack = files::path_from_utf8(*given);
  else
    pack = find_install_root() / "agent";

  // Read and check the whole pack before anything changes.
  std::error_code error;
  fs::directory_iterator listing(pack, error);
  if (error) {
    return failure(fmt::format("{}: {} (the agent pack; `korvex-cli where` shows where Korvex is, or pass --pack)",
                               files::path_text(pack), error_text(error)));
  }
  // The files are held in memory as (name, text) pairs, so a file that can't be read ends the
  // install while the old skill folder is still whole.
  std::vector<std::pair<std::string, std::string>> pack_files;
  for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code kind_error;
    if (!it->is_regular_file(kind_error)) continue;  // links followed; folders skipped
    auto content = files::read_text(it->path());
    if (!content) return failure(fmt::format("{}: {}", files::path_text(it->path()), content.error()));
    pack_files.emplace_back(korvex_base::utf8::lossy(files::utf8_from_path(it->path().filename())),
                            std::move(*content));
  }
  // A directory listing comes in no set order; sorting by name makes the order of writing the same
  // on every run. It also has to come before the search below, because sorting moves the elements
  // an iterator points at.
  std::sort(pack_files.begin(), pack_files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // This iterator is used again for the section text after the files are written, so pack_files
  // must not grow, shrink or be reordered from here on.
  auto skill = std::find_if(pack_files.begin(), pack_files.end(), [](const auto& f) { return f.first == "SKILL.md"; });
  if (skill == pack_files.end()) return failure(fmt::format("{} has no SKILL.md", files::path_text(pack)));

  // The instruction file is read before the skill folder changes: one that
  // can't be edited safely stops the install with nothing changed.
  std::string old_instructions;
  // A missing file is not an error here: old_instructions stays empty, and the file written later
  // holds the section alone.
  const bool present = fs::exists(at.instructions, error);
  if (error) return failure(fmt::format("{}: {}", files::path_text(at.instructions), error_text(error)));
  if (present) {
    auto read = files::read_text(at.instructions);
    if (!read) return failure(fmt::format("{}: {}", files::path_text(at.instructions), read.error()));
    old_instructions = std::move(*read);
    if (agent_markers_damaged(old_instructions)) return failure(damaged_markers_text(at.instructions));
  }

  // The folder goes as a whole so that a reference file dropped from a newer pack doesn't linger.
  // Anything else put into it goes too.
  if (fs::exists(at.skill_folder, error)) {
    if (auto removed = remove_tree(at.skill_folder); !removed) return removed;
  }
  for (const auto& [name, content] : pack_files) {
    auto target = files::join_name(at.skill_folder, name);
    if (!target) return failure(target.error());
    if (auto written = write_file(*target, content); !written) return written;
  }
  out << fmt::format("Claude Code skill: {} ({} files)\n", files::path_text(at.skill_folder), pack_files.size());

  // The section carries the skill's text without its front matter, then says where the reference
  // files are, because an agent reading AGENTS.md doesn't start from the skill folder.
  const std::string section =
      fmt::format("{}\n\nThe reference files named above are in `{}`.", skill_body(skill->second), at.where);
  const std::string updated = replace_marked_section(old_instructions, section);
  if (auto written = write_file(at.instructions, updated); !written) return written;
  // The text from before the rewrite is searched, as the new one has the marker in any case.
  // Damaged markers were refused above, so a begin marker here means a complete old section.
  const bool was_there = old_instructions.find(AGENT_BEGIN_MARKER) != std::string::npos;
  out << fmt::format("AGENTS.md section (Codex, Cursor, Copilot, Gemini CLI): {}{}\n",
                     files::path_text(at.instructions), was_there ? " (updated)" : "");
  return korvex::ok();
}

CommandResult remove(Words args, std::ostream& out) {
  const Places at = places(args);
  std::error_code error;
  // SKILL.md is the sign of an installed skill, as install refuses a pack without it. A folder of
  // this name that lacks the file is left alone.
  if (fs::exists(at.skill_folder / "SKILL.md", error)) {
    if (auto removed = remove_tree(at.skill_folder); !removed) return removed;
    out << fmt::format("removed {}\n", files::path_text(at.skill_folder));
  }
  auto read = files::read_text(at.instructions);
  // Nothing to take out is a success, so remove can be run twice; the second run prints nothing.
  if (!read || read->find(AGENT_BEGIN_MARKER) == std::string::npos) return korvex::ok();
  if (agent_markers_damaged(*read)) return failure(damaged_markers_text(at.instructions));
  const std::string rest = replace_marked_section(*read, std::nullopt);
  // When only white space is left, the file held nothing but the section, so it is deleted and no
  // blank AGENTS.md stays behind.
  if (text::trim_white_space(rest).empty()) {
    fs::remove(at.instructions, error);
    if (error) return failure(error_text(error));
  } else if (auto written = write_file(at.instructions, rest); !written) {
    return written;
  }
  out << fmt::format("took the section out of {}\n", files::path_text(at.instructions));
  return korvex::ok();
}

}  // namespace

// Gives the text after the front matter, trimmed at the end. In "---\nname: x\n---\n\nBody\n" the
// closing line is found at 11, start becomes 15, the two line feeds are skipped and "Body" is
// left. Without a closing "---" line the whole text is kept.
std::string skill_body(std::string_view skill) {
  std::string_view body = skill;
  if (skill.starts_with("---")) {
    // The search starts at 3, on the line feed that ends the opening line, so an empty front
    // matter ("---\n---") is closed as well.
    const std::size_t close = skill.find("\n---", 3);
    if (close != std::string_view::npos) {
      std::size_t start = close + 4;
      while (start < skill.size() && (skill[start] == '\n' || skill[start] == '\r')) ++start;
      body = skill.substr(start);
    }
  }
  return std::string(korvex_base::text::trim_white_space_end(body));
}

// Sound means no marker at all, or a first begin marker ahead of the first end marker. Only first
// occurrences count, so end, begin, end is damaged although a full pair follows. Install and
// remove ask this before replace_marked_section, which would take such a text for one without a
// section.
bool agent_markers_damaged(std::string_view text) {
  const std::size_t begin = text.find(AGENT_BEGIN_MARKER);
  const std::size_t end = text.find(AGENT_END_MARKER);
  if (begin == std::string_view::npos && end == std::string_view::npos) return false;
  return begin == std::string_view::npos || end == std::string_view::npos || end < begin;
}

// Cuts out the old section, if there is one, and puts the new one in its place; none only cuts.
// With no pair of markers the whole text is the head, so a new section lands at the end.
std::string replace_marked_section(std::string_view text, std::optional<std::string_view> section) {
  std::string_view head = text;
  std::string_view tail;
  const std::size_t begin = text.find(AGENT_BEGIN_MARKER);
  const std::size_t end = text.find(AGENT_END_MARKER);
  if (begin != std::string_view::npos && end != std::string_view::npos && begin < end) {
    head = text.substr(0, begin);
    tail = text.substr(end + AGENT_END_MARKER.size());
  }
  // The white space around the cut is trimmed and written anew, so repeated installs don't pile up
  // blank lines. Removing the section from "A\n\n[section]\n\n\nB" gives "A\n\nB\n".
  std::string result(korvex_base::text::trim_white_space_end(head));
  if (section) {
    if (!result.empty()) result += "\n\n";
    result += AGENT_BEGIN_MARKER;
    result += '\n';
    result += text::trim_white_space(*section);
    result += '\n';
    result += AGENT_END_MARKER;
    result += '\n';
  }
  if (const std::string_view rest = korvex_base::text::trim_white_space_start(tail); !rest.empty()) {
    result += "\n\n";
    result += rest;
  }
  // The user's last line may lack its line feed; one is added. An empty result stays empty, which
  // lets remove delete the file.
  if (!result.empty() && result.back() != '\n') result += '\n';
  return result;
}

// The sub-command word is cut off before the rest is passed on. A missing or unknown word fails
// with the usage text, and nothing is touched.
CommandResult run_agent_command(Words args, std::ostream& out) {
  if (!args.empty() && args[0] == "install") return install(args.subspan(1), out);
  if (!args.empty() && args[0] == "remove") return remove(args.subspan(1), out);
  return failure(fmt::format("expected `agent install` or `agent remove`\n{}", USAGE));
}

}  // namespace korvex_cli
