// korvex-build's two calls. The metadata is read from the list of outside
// libraries the notices use too, with each library's version and licence taken
// from Debian's package data; the build runs CMake with the mingw-w64
// toolchain in build/release-win (or builds in the configured cross build
// that KORVEX_CROSS_BUILD_DIR names) and copies the deliverables into
// target/release, each written whole.
#include "korvex/build/build_tool.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "korvex/records/json/writer.hpp"
#include "korvex/records/text_rules.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/process.hpp"

namespace korvex_build {

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace json = korvex_records::json;
using korvex_platform::process::Child;
using korvex_records::text::trim_white_space;

constexpr std::string_view LIST_FILE = "cmake/third_party_packages.txt";
constexpr std::string_view CROSS_BUILD_DIR = "build/release-win";
// Names a cross build that is already configured (the test build's, say):
// the deliverables are built and taken from there, its settings left alone.
constexpr std::string_view CROSS_BUILD_VARIABLE = "KORVEX_CROSS_BUILD_DIR";
constexpr std::string_view OUTPUT_DIR = "target/release";
constexpr std::string_view USAGE =
    "usage: korvex-build build --release [-p PACKAGE]...\n"
    "       korvex-build metadata --format-version 1 --offline\n";
// The exit code of a call that fails.
constexpr int FAILED = 101;

// Cuts at each separator and keeps empty parts: "a||b" gives "a", "" and "b". Even an empty text
// gives one empty part, so callers may take front() without a check. The parts are views into
// `text`, which has to outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The installed version of a Debian package, none when dpkg doesn't know it.
std::optional<std::string> installed_version(const std::string& package) {
  const std::vector<std::string> args = {"-W", "-f=${Version}", package};
  auto run = Child::run_captured("dpkg-query", args, {.out = 4096, .err = 0});
  // A version cut off at 4096 bytes would be a wrong one, so it counts as unknown, just like a
  // failed call or an empty answer.
  if (!run || run->exit_code != 0 || run->out.cut || run->out.bytes.empty()) return std::nullopt;
  return run->out.bytes;
}

// The first line of a small text file, none when it can't be read.
std::optional<std::string> first_line(const fs::path& path) {
  auto text = files::read_at_most(path, 4096);
  // The read can fail, or succeed without a text; both mean that there is no line. An empty text
  // does give a line, an empty one.
  if (!text || !*text) return std::nullopt;
  return std::string(trim_white_space(split(**text, '\n').front()));
}

// An unknown value becomes JSON null, so a reader can tell it from an empty string.
void optional_text(json::Writer& writer, const std::optional<std::string>& text) {
  if (text)
    writer.string(*text);
  else
    writer.null();
}

}  // namespace

// Stops at the first bad line, so a caller gets the full list or an error, not part of a list. The
// fields are copied into strings because the split parts merely point into `text`.
korvex::Result<std::vector<ThirdPartyPackage>, std::string> parse_third_party_list(std::string_view text) {
  std::vector<ThirdPartyPackage> packages;
  std::size_t number = 0;
  for (std::string_view line : split(text, '\n')) {
    // Counted before comments and blank lines are skipped, so the number in an error is the line's
    // place in the file.
    ++number;
    line = trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    const auto fields = split(line, '|');
    // The count is tested first, so a short line is refused before its missing fields are read.
    // Fields aren't trimmed one by one: "installed " with a space before the next bar isn't a
    // known kind.
    const bool known = fields.size() == 4 && (fields[2] == "installed" || fields[2] == "source");
    if (!known || fields[0].empty() || fields[1].empty() || fields[3].empty()) {
      return korvex::Err{fmt::format("line {}: expected title|name|installed or source|where", number)};
    }
    packages.push_back(
        {std::string(fields[0]), std::string(fields[1]), fields[2] == "installed", std::string(fields[3])});
  }
  return packages;
}

std::optional<std::string> debian_license(std::string_view copyright) {
  const auto lines = split(copyright, '\n');
  // The machine-readable format opens with a "Format:" field; free text is turned away here,
  // before a chance "License:" in it could be taken for a field.
  if (lines.empty() || !trim_white_space(lines.front()).starts_with("Format:")) return std::nullopt;
  bool all_files = false;
  for (std::string_view line : lines) {
    line = trim_white_space(line);
    if (line.empty()) {
      all_files = false;  // a paragraph ends
    } else if (line.starts_with("Files:")) {
      // 6 is the length of "Files:". The pattern has to be a lone "*"; a list of several patterns
      // doesn't count.
      all_files = trim_white_space(line.substr(6)) == "*";
    } else if (all_files && line.starts_with("License:")) {
      // 8 is the length of "License:". An empty first line ends the search with no licence.
      const std::string_view license = trim_white_space(line.substr(8));
      if (license.empty()) return std::nullopt;
      return std::string(license);
    }
  }
  return std::nullopt;
}

// "zlib 1.3-1 (source 1.3-2)" gives "1.3-2", and "zlib 1.3-1" gives "1.3-1", the part after the
// last space. A stamp of one word is returned whole.
std::string source_stamp_version(std::string_view stamp) {
  stamp = trim_white_space(stamp);
  const std::size_t compiled = stamp.find("(source ");
  if (compiled != std::string_view::npos) {
    // Steps over the 8 characters of "(source ". Without a closing bracket the code falls through
    // to the last-space rule.
    const std::size_t start = compiled + 8;
    const std::size_t end = stamp.find(')', start);
    if (end != std::string_view::npos) return std::string(stamp.substr(start, end - start));
  }
  const std::size_t last = stamp.rfind(' ');
  return std::string(last == std::string_view::npos ? stamp : stamp.substr(last + 1));
}

std::span<const Deliverable> deliverables() {
  // Built on the first call and kept until the program ends, so the returned span and pointers to
  // its entries stay valid, and begin and end from separate calls belong to the same list.
  static const std::vector<Deliverable> list = {
      {"korvex-godot", "korvex_godot", {{"bin/korvex_godot.dll", "korvex_godot.dll"}}},
      {"korvex-cli", "korvex_cli", {{"bin/korvex-cli.exe", "korvex-cli.exe"}}},
      {"mock-guest", "mock_guest", {{"bin/mock-guest.exe", "mock-guest.exe"}}},
      {"demo-world", "demo_world", {{"bin/demo-world.exe", "demo-world.exe"}}},
      {"korvex-unreal", "korvex_unreal", {{"bin/korvex_unreal.dll", "korvex_unreal.dll"}}},
      // The launcher is built with the product but isn't this repository's code.
      {"korvex-launcher", "", {}},
      {"korvex-guest-c",
       "korvex_guest_c",
       {{"bin/korvex_guest_c.dll", "korvex_guest_c.dll"},
        {"korvex-guest-c/libkorvex_guest_c.dll.a", "korvex_guest_c.dll.lib"}}},
  };
  return list;
}

// Writes the repository's own packages first and the outside ones after them, in the order of the
// list. An unreadable or malformed list fails the call, while a version or licence that can't be
// found becomes null and the rest is still written.
korvex::Result<std::string, std::string> metadata_json(const fs::path& repo) {
  const fs::path list_path = repo / LIST_FILE;
  auto list_text = files::read_text(list_path);
  if (!list_text) return korvex::Err{fmt::format("{}: {}", files::path_text(list_path), list_text.error())};
  auto list = parse_third_party_list(*list_text);
  if (!list) return korvex::Err{fmt::format("{}: {}", files::path_text(list_path), list.error())};

  json::Writer writer;
  writer.begin_object();
  writer.key("packages");
  writer.begin_array();
  for (const Deliverable& own : deliverables()) {
    // An entry without a CMake target isn't this repository's code and is left out.
    if (own.target.empty()) continue;
    writer.begin_object();
    writer.key("name");
    writer.string(own.package);
    writer.key("version");
    writer.string(KORVEX_VERSION);
    writer.key("license");
    writer.null();
    writer.key("source");
    writer.null();
    writer.end_object();
  }
  for (const ThirdPartyPackage& package : *list) {
    std::optional<std::string> version;
    fs::path copyright;
    std::string source;
    // Both kinds fill the same three values from different places. An installed package is asked
    // of dpkg, with its licence under /usr/share/doc; a fetched one is read from its folder below
    // build/third_party, with its version in the stamp file.
    if (package.installed) {
      version = installed_version(package.where);
      copyright = fs::path("/usr/share/doc") / package.where / "copyright";
      source = "debian+" + package.where;
    } else {
      const fs::path folder = repo / "build/third_party" / package.where;
      if (auto stamp = first_line(folder / ".debian-source")) version = source_stamp_version(*stamp);
      copyright = folder / "debian/copyright";
      source = "debian-source+" + package.name;
    }
    std::optional<std::string> license;
    // Reads at most 4 MiB (4 << 20 = 4194304 bytes). If there is no text to read, the licence
    // stays unset.
    if (auto text = files::read_at_most(copyright, std::uint64_t{4} << 20); text && *text) {
      license = debian_license(**text);
    }
    writer.begin_object();
    writer.key("name");
    writer.string(package.name);
    writer.key("version");
    optional_text(writer, version);
    writer.key("license");
    optional_text(writer, license);
    writer.key("source");
    writer.string(source);
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  return writer.take() + "\n";
}

namespace {

// Runs cmake and waits for it to end. Failing to start, failing to wait and a non-zero exit code
// are told apart in the message; `what` names the step in the last case.
korvex::Result<void, std::string> run_step(std::string_view what, const std::vector<std::string>& args) {
  auto child = Child::start("cmake", args);
  if (!child) return korvex::Err{fmt::format("cmake: {}", child.error().text())};
  auto code = child->wait();
  if (!code) return korvex::Err{fmt::format("cmake: {}", code.error().text())};
  if (*code != 0) return korvex::Err{fmt::format("{} failed (exit {})", what, *code)};
  return korvex::ok();
}

// Resolves the package names, settles the build folder, builds, then copies. A wrong name
// therefore fails before cmake has run, and target/release isn't touched until the whole build has
// succeeded.
korvex::Result<void, std::string> cross_build(const fs::path& repo, std::span<const std::string> packages,
                                              std::ostream& err) {
  std::vector<const Deliverable*> chosen;
  for (const std::string& name : packages) {
    auto found = std::find_if(deliverables().begin(), deliverables().end(),
                              [&](const Deliverable& d) { return d.package == name; });
    if (found == deliverables().end()) return korvex::Err{fmt::format("package `{}` isn't in this repository", name)};
    chosen.push_back(&*found);
  }
  // No names means the whole list, including the entry without a target, which is reported below
  // and not built.
  if (packages.empty()) {
    for (const Deliverable& d : deliverables()) chosen.push_back(&d);
  }
  // A variable that is set but empty counts as unset. Joining paths lets an absolute value replace
  // the repository's folder: "build/ci" is taken below the repository, "/tmp/ci" as it stands.
  const std::optional<std::string> given = files::environment_value(CROSS_BUILD_VARIABLE);
  // Relative to the repository, where the tool runs.
  const fs::path build_path = given && !given->empty() ? repo / files::path_from_utf8(*given) : repo / CROSS_BUILD_DIR;
  const std::string build_dir = files::path_text(build_path);
  if (given && !given->empty()) {
    std::error_code missing;
    // With an error code the check doesn't throw: a folder that is missing or can't be looked into
    // simply has no cache file and gets the message below.
    if (!fs::is_regular_file(build_path / "CMakeCache.txt", missing)) {
      return korvex::Err{fmt::format("{} ({}) isn't a configured build folder: it has no CMakeCache.txt", build_dir,
                                     CROSS_BUILD_VARIABLE)};
    }
  } else if (auto configured =
                 run_step("configuring the Windows build",
                          {"-S", files::path_text(repo), "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                           "-DCMAKE_TOOLCHAIN_FILE=" + files::path_text(repo / "cmake/mingw-w64.cmake"),
                           "-DKORVEX_TESTS=OFF", "-DKORVEX_BENCH=OFF"});
             !configured) {
    return configured;
  }
  // These three arguments stand before the targets, so a size above 3 further down means that at
  // least one target was added.
  std::vector<std::string> build_args = {"--build", build_dir, "--target"};
  for (const Deliverable* d : chosen) {
    if (d->target.empty()) {
      err << fmt::format("{}: {} isn't built by this repository; {} keeps what it holds\n", PROGRAM, d->package,
                         OUTPUT_DIR);
      continue;
    }
    build_args.emplace_back(d->target);
  }
  // When only a package without a target was asked for, "--target" would stand without a name, so
  // the build step is left out.
  if (build_args.size() > 3) {
    if (auto built = run_step("the Windows build", build_args); !built) return built;
  }
  const fs::path output = repo / OUTPUT_DIR;
  std::error_code error;
  // A folder that already exists isn't an error here.
  fs::create_directories(output, error);
  if (error) return korvex::Err{fmt::format("{}: {}", files::path_text(output), error.message())};
  // An entry without files passes through without a copy. The files are copied one after another,
  // so a failure leaves those before it already replaced.
  for (const Deliverable* d : chosen) {
    // The first name is the path within the cross build, the second the release name:
    // korvex-guest-c/libkorvex_guest_c.dll.a ends up as korvex_guest_c.dll.lib.
    for (const auto& [from, to] : d->files) {
      const fs::path source = build_path / from;
      auto bytes = files::read_whole(source);
      if (!bytes) return korvex::Err{fmt::format("{}: {}", files::path_text(source), bytes.error())};
      if (auto written = files::write_whole(output / to, *bytes); !written) return korvex::Err{written.error()};
    }
  }
  return korvex::ok();
}

}  // namespace

// Returns 0 on success and FAILED otherwise. Messages go to `err`, so `out` carries nothing but
// the JSON and can be parsed as it is.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  std::error_code error;
  // The current folder is taken as the repository's root, and the other paths are built on it.
  const fs::path repo = fs::current_path(error);
  if (error) {
    err << fmt::format("{}: {}\n", PROGRAM, error.message());
    return FAILED;
  }
  // The first argument alone selects this call; the ones after it aren't looked at.
  if (!args.empty() && args[0] == "metadata") {
    auto json_text = metadata_json(repo);
    if (!json_text) {
      err << fmt::format("{}: {}\n", PROGRAM, json_text.error());
      return FAILED;
    }
    out << *json_text;
    return 0;
  }
  if (!args.empty() && args[0] == "build") {
    // The flag may stand anywhere among the arguments, and it is checked before package names are
    // read or a build starts.
    if (std::find(args.begin(), args.end(), "--release") == args.end()) {
      err << fmt::format("{}: only release builds are made here: pass --release\n", PROGRAM);
      return FAILED;
    }
    std::vector<std::string> packages;
    // Starts behind "build" and picks out the -p pairs: "-p korvex-cli -p mock-guest" gives two
    // names. Other arguments are passed over, and a -p at the very end has no value to take and is
    // refused.
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] != "-p") continue;
      if (i + 1 == args.size()) {
        err << fmt::format("{}: -p needs a package\n", PROGRAM);
        return FAILED;
      }
      // Moves on to the value as well, so the loop doesn't look at it as an argument of its own.
      packages.push_back(args[++i]);
    }
    if (auto built = cross_build(repo, packages, err); !built) {
      err << fmt::format("{}: {}\n", PROGRAM, built.error());
      return FAILED;
    }
    return 0;
  }
  err << USAGE;
  return FAILED;
}

}  // namespace korvex_build
