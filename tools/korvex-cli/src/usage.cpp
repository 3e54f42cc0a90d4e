// The usage text of korvex_cli, written once, and its sections that commands
// print after their argument errors: the router section (the router commands
// and `kb search`), the game and replay paragraphs, and the 23 lines of the
// publishing commands (`keys`, `package`, `feed`, `hub`); and the argument
// errors the commands share.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

namespace {

// The raw string needs its own delimiter because the text holds `)"`, as in the `Game.map()`
// example, which would end a plain raw string. The layout is also data that the code below parses:
// the first line is the heading, an entry starts with exactly two spaces and the program's name,
// and the lines under it are indented deeper. A line quoted again below as a section's first or
// last line has to be changed in both places, or the build stops.
constexpr std::string_view USAGE = R"USAGE(usage (TARGET is a process id or an exe name like SkyrimSE.exe):
  korvex-cli host-test [--spawn PATH] [--game-id ID] [--discovery NAME]
                       [--seconds S] [--out DIR] [--size WxH] [--suspend-test]
                       [--eye X,Y,Z] [--look X,Y,Z] [--depth-scale S] [--depth-fade M]
                       [-- ARGS...]
      Play Korvex's side of the protocol for a guest (e.g. mock-guest or a
      game with a Korvex kit) and save its last frame as color.png / depth.png.
      --spawn starts the guest, its output sent to standard error; the words after
      -- are its own arguments (given before --game-id ID --discovery NAME).
      --depth-scale is the guest's depth unit in meters (0.01 for Unreal).
  korvex-cli selftest [--mock-guest PATH] [--out DIR]
      Check every Windows function against mock-guest and Character Map
      (processes it starts itself), and record a quiet test tone.
  korvex-cli check-scenario PATH [--routers DIR]
      Check a scenario and show how Korvex wires it (routers from DIR,
      default ./routers).
  korvex-cli info TARGET                RAM, GPU memory, CPU time, priority, window.
  korvex-cli suspend TARGET             Freeze a process.
  korvex-cli resume TARGET              Unfreeze it.
  korvex-cli priority TARGET LEVEL      idle | below | normal | above | high
  korvex-cli eco TARGET on|off          EcoQoS (efficiency mode).
  korvex-cli offscreen TARGET           Move its main window off-screen.
  korvex-cli move TARGET X Y            Move its main window to X,Y.
  korvex-cli record TARGET SECONDS OUT.wav   Record the process's sound.
  korvex-cli where                      Korvex's folders: docs (start with
      docs/making-routers.md), the agent pack, routers, kits, the guest SDK.
  korvex-cli router new ID --name NAME --kit unreal|unity|sdk
                          (--steam-app N | --exe PATH) [--routers DIR]
      Start a router: routers/ID with router.toml (the kit's setup and commented
      [block.bind] fields), router.lua (unreal, unity), MODLOG.md and notes.md. sdk: your
      own program or plugin speaks Korvex through the guest SDK. Stops if the game
      already has a router. Then fill it with Redira Ravoze (F4) or by hand.
  korvex-cli router check FOLDER [--routers DIR] [--live] [--wait S] [--json]
      Check a router the way Korvex uses it: router.toml, each block played in
      Korvex's playground (where its data goes), how the game starts, whether it's
      on this PC, its setup. --live: the running game's kit tries it too (Korvex
      must be closed). Exit code 0 = pass.
  korvex-cli router get ROUTER|PACKAGE.korvex --out FOLDER [--routers DIR]
      Copy an existing router (installed, or from a package file) into a work folder,
      with its notes.md and MODLOG.md: improve it instead of starting again.
  korvex-cli router propose FOLDER --message TEXT [--out FILE] [--key KEYFILE] [--routers DIR]
      The changes in a work folder against the installed router, as one signed
      proposal file (with `router check`'s result) to send to the router's author.
  korvex-cli router recon EXE|FOLDER [--routers DIR] [--json]
      Before making a router: the engine and version, which kit fits, anti-cheat,
      mod loaders already installed, the exe's sha256, its Steam app, and whether a
      router for it already exists. Reads only; changes nothing.
  korvex-cli router reload FOLDER [--game-id ID] [--watch] [--wait S]
      Hot reload: the running game's kit uses this router.toml and router.lua now,
      without restarting the game (Korvex closed). Both are checked here first.
      --watch: again every time either file changes (Ctrl+C to stop).
  korvex-cli kb search TEXT [--routers DIR] [--all]
      Search what other developers wrote down: every router's notes.md, MODLOG.md and
      router.toml comments (installed, and cached from content hubs).
  korvex-cli router accept PROPOSAL [--routers DIR] [--version V]
      (The router's author.) Apply a proposal: files, the developer in contributors,
      the version bumped, a MODLOG.md line.
  korvex-cli router conform FOLDER [--start] [--wait S] [--json]
      The conformance tests: with the game running (or --start: started with the
      router's launch recipe, its output sent to standard error) and Korvex closed,
      check that each port the router gives delivers, that the game survives sleep
      and wake and requests it can't do, and how many frames its picture lags
      behind Korvex's camera.
  korvex-cli game diff OLD_DUMP NEW_DUMP [--router FOLDER] [--all]
      What a game update changed, from two object dumps (UE4SS_ObjectDump.txt): classes
      renamed or moved, fields and functions renamed, maps and assets moved. With --router,
      every name the router uses that the new build doesn't have, and what to use instead.
  korvex-cli game COMMAND [WORDS...] --game-id ID [--spawn EXE [--args "A B"]]
                  [--wait S] [--json] [--detailed] [--discovery NAME]
      Ask a running game's kit (as Redira Ravoze does) and print a short answer.
      COMMAND: info | classes [TEXT] | objects CLASS [TEXT] | inspect OBJECT
               | find TEXT | test ROUTER.TOML | lua CODE (Unity kit: runs CODE like
               router.lua and prints what it returns)
      e.g. korvex-cli game find zombie --game-id vein
           korvex-cli game lua "Game.map()" --game-id thelongdark
      --spawn starts the game (e.g. mock-guest), its output sent to standard error,
      and stops it after; --wait is how long to wait for it to connect (default
      20 s, 90 s with --spawn).
  korvex-cli replay FILE [--once] [--info] [--discovery NAME]
      Play a recorded game (a session's --record=FOLDER) back into Korvex with no
      game running: its collision, entities, events, pose and view on the same clock,
      looping (--once: stop at the end). Start it before Korvex asks for the game.
      --info: what the recording holds (records and bytes per kind), then stop.
  korvex-cli keys new NAME [--out FILE]
      Make a signing key (default %LOCALAPPDATA%/Korvex/keys/<name>.key; never overwritten).
      Prints its public half.
  korvex-cli package info FILE
      What a package holds, who signed it and how far Korvex trusts it.
  korvex-cli package check FILE [--no-games]
      The publish check: no copies of files of games on this PC, no game data files,
      decompiled code, raw addresses or secrets; and its signature. Exit code 0 = it can be
      shared. --no-games skips comparing with installed games.
  korvex-cli package router FOLDER --out FILE [--key KEYFILE]
      A router folder as one signed package, checked first (default key: your own).
  korvex-cli package sign FILE [--key KEYFILE]
      Signs a package file in place.
  korvex-cli feed sign FEED.toml --key OFFICIAL.key
      Signs a feed (verified authors, what's turned off) with an official key: writes
      FEED.toml.sig. Players' Korvex only takes feeds an official key signed.
  korvex-cli feed fetch HUB_INDEX_URL [--feed-dir DIR]
      Fetches a hub's feed and keeps it on this PC if it's signed and newer.
  korvex-cli hub add HUB_FOLDER PACKAGE --key OFFICIAL.key [--url HUB_INDEX_URL] [--resign-index]
      Adds a signed package to a hub folder (index.toml + packages/) and signs the index.
      Upload the folder to any web host; players add its index.toml URL (--url) to their hubs.
      --resign-index: sign an index this key can't verify as it stands, after listing the
      entries the last index verified with the key didn't hold.
  korvex-cli hub list HUB_INDEX_URL
      What a hub offers (newest version of each package), checked like Korvex checks it.
  korvex-cli release build --version V [--out DIR] [--godot EXE] [--key OFFICIAL.key]
                           [--skip-build] [--skip-smoke]
      Make a release: a self-contained Korvex (engine, project, binaries, Korvex's own
      routers, kits), smoke-tested by playing a scenario with it, zipped (updates) and
      wrapped in Korvex-Setup-V.exe (the installer); game routers as signed hub packages;
      releases.toml (signed with --key). Default out: target/release-out.
  korvex-cli release sign RELEASES.toml --key OFFICIAL.key
      Sign a release feed (writes RELEASES.toml.sig).
  korvex-cli agent install [--project DIR | --user] [--pack FOLDER]
      Install the agent pack for developers' AI agents: a Claude Code skill
      (.claude/skills/korvex-router, with its reference files) and a section of AGENTS.md
      (Codex, Cursor, Copilot, Gemini CLI). Installing again updates it; your own text in
      AGENTS.md stays. The pack is Korvex's agent/ folder (korvex-cli where).
  korvex-cli agent remove [--project DIR | --user]
      Take it out again.
)USAGE";

// The section is cut by whole lines, so these two must match USAGE letter for letter, indentation
// included. `router conform` stands after the last one and so stays outside the section.
constexpr std::string_view ROUTER_FIRST_LINE = "  korvex-cli router new ID --name NAME --kit unreal|unity|sdk";
constexpr std::string_view ROUTER_LAST_LINE = "      the version bumped, a MODLOG.md line.";

// Runs at compile time and gives a view into USAGE, not a copy, so the section can't drift from
// the full text. If the first line isn't found, `start` is npos and `substr` would throw, which a
// constant expression can't do, so the build fails there.
constexpr std::string_view router_section() {
  std::size_t start = USAGE.find(ROUTER_FIRST_LINE);
  // Adding the length puts the end just after the last line's final character, before its line
  // feed. If the line isn't found, npos plus the length wraps to a small number, `end - start`
  // wraps to a huge count and `substr` runs to the end of USAGE, which the `ends_with` check below
  // catches.
  std::size_t end = USAGE.find(ROUTER_LAST_LINE) + ROUTER_LAST_LINE.size();
  return USAGE.substr(start, end - start);
}

constexpr std::string_view ROUTER_USAGE = router_section();
// Only the two ends are checked: an entry added between them in USAGE joins the section by itself,
// one added after the last line doesn't.
static_assert(ROUTER_USAGE.starts_with(ROUTER_FIRST_LINE) && ROUTER_USAGE.ends_with(ROUTER_LAST_LINE));

// The usage paragraphs between `first` and `last` (whole lines, no line feed after the last).
constexpr std::string_view usage_lines(std::string_view first, std::string_view last) {
  std::size_t start = USAGE.find(first);
  // The search for `last` begins at `start`, so the same words standing earlier in the text can't
  // be taken for the end.
  std::size_t end = USAGE.find(last, start) + last.size();
  return USAGE.substr(start, end - start);
}

// Spans two entries, `game diff` and `game COMMAND`, which have to stay next to each other in
// USAGE, in this order.
constexpr std::string_view GAME_FIRST_LINE = "  korvex-cli game diff OLD_DUMP NEW_DUMP [--router FOLDER] [--all]";
constexpr std::string_view GAME_LAST_LINE = "      20 s, 90 s with --spawn).";
constexpr std::string_view GAME_USAGE = usage_lines(GAME_FIRST_LINE, GAME_LAST_LINE);
static_assert(GAME_USAGE.starts_with(GAME_FIRST_LINE) && GAME_USAGE.ends_with(GAME_LAST_LINE));

// A single entry. A line added to it in USAGE after the `--info` line would be cut off, since the
// section ends there.
constexpr std::string_view REPLAY_FIRST_LINE = "  korvex-cli replay FILE [--once] [--info] [--discovery NAME]";
constexpr std::string_view REPLAY_LAST_LINE =
    "      --info: what the recording holds (records and bytes per kind), then stop.";
constexpr std::string_view REPLAY_USAGE = usage_lines(REPLAY_FIRST_LINE, REPLAY_LAST_LINE);
static_assert(REPLAY_USAGE.starts_with(REPLAY_FIRST_LINE) && REPLAY_USAGE.ends_with(REPLAY_LAST_LINE));

constexpr std::string_view CONFORM_FIRST_LINE = "  korvex-cli router conform FOLDER [--start] [--wait S] [--json]";
constexpr std::string_view CONFORM_LAST_LINE = "      behind Korvex's camera.";
constexpr std::string_view CONFORM_USAGE = usage_lines(CONFORM_FIRST_LINE, CONFORM_LAST_LINE);
// Pins the exact length, so even a change of wording inside the paragraph stops the build until
// the number is brought up to date. The six lines hold 64 + 80 + 83 + 82 + 77 + 29 = 415
// characters, and the five line feeds between them make 420.
static_assert(CONFORM_USAGE.size() == 420);

// Runs from `keys new` to `hub list`, so the `package` and `feed` entries between them come along,
// while `release build`, the next entry, is left out.
constexpr std::string_view PUBLISH_FIRST_LINE = "  korvex-cli keys new NAME [--out FILE]";
constexpr std::string_view PUBLISH_LAST_LINE =
    "      What a hub offers (newest version of each package), checked like Korvex checks it.";
constexpr std::string_view PUBLISH_USAGE = usage_lines(PUBLISH_FIRST_LINE, PUBLISH_LAST_LINE);
static_assert(PUBLISH_USAGE.starts_with(PUBLISH_FIRST_LINE) && PUBLISH_USAGE.ends_with(PUBLISH_LAST_LINE));

// The commands the usage text leaves out, in its form, for their own help.
constexpr std::string_view HIDDEN_USAGE = R"USAGE(  korvex-cli setup ROUTER [--undo] [--routers DIR]
      Set a game up for its router on this PC (the router's [router.setup]: the kit's
      files copied into the game, lines added to its files), every change journaled;
      --undo takes them back, in the game's folder the router finds. The game must
      be closed.
  korvex-cli my-games [--routers DIR]
      The games on this PC that the installed routers serve and the state of each,
      then the other Steam games.
  korvex-cli schema [--write]
      The JSON schemas of router.toml, scenario files and package.toml; --write puts
      them in docs/schemas.
)USAGE";

// The two leading spaces and the blank after the name are part of the match: usage_entries cuts
// the text at this and strips it to reach the command words.
constexpr std::string_view ENTRY_START = "  korvex-cli ";
// Brings its own line feed because the entries are appended straight after it.
constexpr std::string_view PLAIN_HEADING = "usage:\n";
// A command name without an entry in either usage text; command_usage_text answers it with the
// entry of `router check`.
constexpr std::string_view ALIAS_WORD = "check-router";

// One entry of a usage text: its lines (each ending with a line feed) and
// the command words its first line starts with ("router", "check").
struct UsageEntry {
  // Both fields hold views into the usage literals, which last as long as the program, so entries
  // can be copied and kept without owning any text.
  std::string_view lines;
  std::vector<std::string_view> words;
};

// Tells the fixed words of a command from its placeholders: `FOLDER`, `[--once]` and `idle |
// below` hold other characters and end the words. A bare option passes, so `release build
// --version V` gives release, build and --version; this doesn't matter to command_usage_text,
// which compares only the first two.
bool is_command_word(std::string_view word) {
  return !word.empty() &&
         std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// The entries of a text made of usage entries (lines before the first entry left out).
std::vector<UsageEntry> usage_entries(std::string_view text) {
  std::vector<UsageEntry> entries;
  // A text without an entry gives npos here, so the loop is skipped and the result is empty.
  std::size_t at = text.find(ENTRY_START);
  while (at != std::string_view::npos) {
    // The line feed in front makes only a line that starts with exactly two spaces count. The
    // second example under `game COMMAND` is indented deeper, so it stays part of that entry.
    std::size_t next = text.find(std::string("\n").append(ENTRY_START), at);
    // Keeps the line feed that closes the entry's last line, so entries can be joined without a
    // separator; the last entry takes the rest of the text.
    std::size_t end = next == std::string_view::npos ? text.size() : next + 1;
    UsageEntry entry{text.substr(at, end - at), {}};
    std::string_view first = entry.lines.substr(ENTRY_START.size());
    first = first.substr(0, first.find('\n'));
    // Collects words until the first one that isn't a command word. `router check FOLDER
    // [--routers DIR]` gives router and check, `game COMMAND` gives game alone.
    while (!first.empty()) {
      std::size_t blank = first.find(' ');
      std::string_view word = first.substr(0, blank);
      if (!is_command_word(word)) break;
      entry.words.push_back(word);
      if (blank == std::string_view::npos) break;
      // Leaves the blank in front, and the loop below drops it with any that follow, since short
      // entries such as `where` are padded with many spaces before their description.
      first.remove_prefix(blank);
      while (first.starts_with(' ')) first.remove_prefix(1);
    }
    entries.push_back(entry);
    // Steps over the line feed onto the next entry's first space, where that entry's view has to
    // begin.
    at = next == std::string_view::npos ? next : next + 1;
  }
  return entries;
}

}  // namespace

// Builds the help of one command: a heading, then its entries in the order of the texts. When the
// words name a subcommand that has an entry of its own, only entries with that subcommand are
// kept. A command without an entry gets the heading alone.
std::string command_usage_text(std::string_view command, Words words) {
  // Parsed once, on the first call, and shared by later ones. The hidden commands come after those
  // of USAGE, so their own help finds them although the full usage text doesn't show them.
  static const std::vector<UsageEntry> entries = [] {
    std::vector<UsageEntry> all = usage_entries(USAGE);
    for (UsageEntry& hidden : usage_entries(HIDDEN_USAGE)) all.push_back(hidden);
    return all;
  }();
  std::string_view sub_word;
  // The alias already names its subcommand, so the words after it aren't looked at.
  if (command == ALIAS_WORD) {
    command = "router";
    sub_word = "check";
  } else {
    for (const std::string& word : words) {
      // Words after a help flag or `--` don't choose the subcommand: `router --help check` shows
      // every `router` entry.
      if (word == "-h" || word == "--help" || word == "--") break;
      if (word.starts_with("-")) continue;
      sub_word = word;
      break;
    }
  }
  // An entry can have no words at all, if its first one is a placeholder, so that is tested before
  // words[0] is read.
  const auto of_command = [&](const UsageEntry& entry) { return !entry.words.empty() && entry.words[0] == command; };
  // Decides whether the second word is a subcommand or just an argument. `game diff` has its own
  // entry and narrows the help to it; `game find` matches no entry's second word, so both `game`
  // entries are shown. An empty sub_word matches nothing, because is_command_word refuses empty
  // words.
  const bool narrowed = std::any_of(entries.begin(), entries.end(), [&](const UsageEntry& entry) {
    return of_command(entry) && entry.words.size() > 1 && entry.words[1] == sub_word;
  });
  std::string lines;
  for (const UsageEntry& entry : entries) {
    if (!of_command(entry)) continue;
    // The size is tested first because an entry such as `game COMMAND` has one word only; it is
    // dropped once the help is narrowed.
    if (narrowed && (entry.words.size() < 2 || entry.words[1] != sub_word)) continue;
    lines += entry.lines;
  }
  // The usage text's heading says what TARGET is; a command that takes none
  // is headed by the plain word.
  const bool takes_target = lines.find(" TARGET") != std::string::npos;
  // The first line of USAGE is taken with its line feed, so the entries start on a line of their
  // own.
  std::string text(takes_target ? USAGE.substr(0, USAGE.find('\n') + 1) : PLAIN_HEADING);
  return text + lines;
}

std::string unexpected_argument(std::string_view word, std::string_view usage) {
  std::string text = fmt::format("unexpected argument `{}`", word);
  // Without a usage text the message stays a single line, with no line feed at its end.
  if (!usage.empty()) text.append("\n").append(usage);
  return text;
}

std::string expected_router_folder(std::string_view usage) {
  return fmt::format("expected a router's folder\n{}", usage);
}

// Like the sections below, a view of static text that stays valid for the whole run. This one ends
// with a line feed; the sections don't, so whoever prints them has to add it.
std::string_view usage_text() { return USAGE; }

std::string_view publish_usage_text() { return PUBLISH_USAGE; }

std::string_view router_usage_text() { return ROUTER_USAGE; }

std::string_view game_usage_text() { return GAME_USAGE; }

std::string_view replay_usage_text() { return REPLAY_USAGE; }

std::string_view conform_usage_text() { return CONFORM_USAGE; }

}  // namespace korvex_cli
