// The repository's own content, checked the way the tool checks a user's:
// Korvex's own routers pass the router check; the scenarios of scenarios/
// play with those routers alone; every example of the documents (docs/ and
// the agent pack) reads with the project's reader of its format (router.toml,
// scenario, package.toml, feed, signature.toml, settings.toml, router.lua and
// other TOML and Lua), and the whole routers and scenarios among them pass the
// router check and the scenario plan; every document or section a text of the
// system names exists, and so does every link between the documents; `agent
// install` finds the pack in the repository. The addon and device examples
// are the Lua runtime's tests to run; the guest SDK's C and C# examples are
// built and met by `host-test` in guest_sdk_examples_test (Linux).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "korvex/cli/agent.hpp"
#include "korvex/cli/router/router_check.hpp"
#include "korvex/cli/where.hpp"
#include "korvex/content/content/package_toml.hpp"
#include "korvex/content/publish/feed.hpp"
#include "korvex/content/publish/signature_toml.hpp"
#include "korvex/tooling/lua_check/router_check.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/core/plan/world_plan.hpp"
#include "korvex/core/registry/load_routers_folders.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/core/session/settings.hpp"
#include "korvex/records/toml/parse.hpp"
#include "korvex/records/text_rules.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/doc_examples.hpp"
#include "korvex/testing/scratch.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
using korvex_cli::test_support::file_text;
using korvex_cli::test_support::write_file;
using korvex_testing::DocExample;

// Set when the tests are built, so the paths below don't depend on the folder the test program is
// started in.
const fs::path SOURCE = KORVEX_SOURCE_DIR;

// Korvex's own routers: what a release ships, and all a shipped scenario may use.
const std::vector<std::string> OWN_ROUTERS = {"korvex", "fake", "sdk-example"};

// Names relative to docs/. The length of this list is also the least number of documents
// DocumentExamplesPassTheirChecks accepts, so a new entry raises that bound.
const std::vector<std::string> DOCUMENTS = {"making-routers.md", "porting.md",  "guest-sdk.md", "router-api.md",
                                            "block-manifest.md", "packages.md", "trust.md",     "lua-api.md",
                                            "devices.md",        "protocol.md"};

// The tools folder of the checks: the test programs' own, where the test
// guests lie beside them as a release's bin/ holds them beside the tool.
korvex_core::setup::ProgramFolders program_folders() { return {SOURCE, korvex_testing::program_folder()}; }

std::string failed_lines(const CheckReport& report) {
  std::string text;
  for (const CheckLine& line : report) {
    if (line.status == CheckStatus::fail) text += "  " + line.what + ": " + line.detail + "\n";
  }
  return text;
}

// EXPECT instead of ASSERT, because ASSERT can't be used in a function that returns a value. When
// loading fails the failure is recorded and the caller goes on with an empty registry, so problems
// reported after it may only be consequences.
korvex_core::registry::RouterRegistry registry_of(const std::vector<fs::path>& folders) {
  auto registry = korvex_core::registry::load_routers_folders(folders);
  EXPECT_TRUE(registry) << (registry ? "" : registry.error());
  return registry ? std::move(*registry) : korvex_core::registry::RouterRegistry{};
}

// An empty result means the scenario can be played with these routers. Callers join the problems
// and compare them with "", so that a failure prints them all.
std::vector<std::string> plan_problems(const korvex_core::scenario::Scenario& scenario,
                                       const korvex_core::registry::RouterRegistry& registry) {
  return korvex_core::plan::plan_world(scenario, registry).problems;
}

std::vector<std::string> block_ids_of(const korvex_core::registry::RouterRegistry& registry) {
  std::vector<std::string> ids;
  for (const auto& [id, block] : registry.blocks) ids.push_back(id);
  return ids;
}

std::string lua_problems_text(const std::vector<korvex_tooling::lua_check::ApiProblem>& problems) {
  std::string text;
  for (const auto& problem : problems) text += "  line " + std::to_string(problem.line) + ": " + problem.text + "\n";
  return text;
}

// The check runs with the whole routers/ folder as its routers folder. The manifest is then loaded
// a second time, because the report holds lines of text and not the id that is compared with the
// folder's name.
TEST(RepositoryContent, OwnRoutersPassTheRouterCheck) {
  const std::vector<fs::path> folders{SOURCE / "routers"};
  for (const std::string& id : OWN_ROUTERS) {
    const CheckReport report = run_router_check(SOURCE / "routers" / id, folders, {}, program_folders());
    EXPECT_TRUE(all_checks_passed(report)) << id << ":\n" << check_report_text(report);
    auto manifest = korvex_core::manifest::load_router_manifest(SOURCE / "routers" / id / "router.toml");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->router.id, id) << "the folder of a router is named after its id";
  }
}

// The registry holds whatever lies in routers/, so the plan alone would accept a scenario that
// uses a router outside OWN_ROUTERS. The test of the prefix catches that, and the plan then shows
// that the blocks fit together.
TEST(RepositoryContent, ScenariosPlayWithTheOwnRoutersAlone) {
  const korvex_core::registry::RouterRegistry registry = registry_of({SOURCE / "routers"});
  auto listed = korvex_core::scenario::list_scenario_files(SOURCE / "scenarios");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_FALSE(listed->empty());
  for (const auto& file : *listed) {
    ASSERT_TRUE(file.scenario) << file.scenario.error();
    for (const auto& use : file.scenario->block) {
      // The router id is the part before the first dot: `fake.door` gives `fake`. Without a dot,
      // find returns npos and the whole text is taken as the id.
      const std::string router = use.use.substr(0, use.use.find('.'));
      EXPECT_NE(std::find(OWN_ROUTERS.begin(), OWN_ROUTERS.end(), router), OWN_ROUTERS.end())
          << file.path << " uses " << use.use << ", which no router of Korvex's own has";
    }
    EXPECT_EQ(korvex_records::text::join(plan_problems(*file.scenario, registry), "\n"), "") << file.path;
  }
}

TEST(RepositoryContent, TheTenDocumentsAndTheAgentPackExist) {
  for (const std::string& name : DOCUMENTS) EXPECT_TRUE(fs::is_regular_file(SOURCE / "docs" / name)) << name;
  EXPECT_TRUE(fs::is_regular_file(SOURCE / "agent" / "SKILL.md"));
}

// One document's examples, checked in two rounds: its routers first (with
// their router.lua), then everything that may use them.
class DocumentExamples {
 public:
  // The scratch folder is named after the document without its extension: docs/porting.md works in
  // `doc-porting`. The registry stays empty until check() fills it.
  DocumentExamples(const fs::path& document, std::vector<DocExample> examples)
      : scratch_(korvex_testing::scratch_folder("doc-" + document.stem().string())), examples_(std::move(examples)) {}

  // The order matters: check_routers writes the document's routers, the registry is loaded from
  // those folders, and the other examples are then checked against it. A failed ASSERT leaves only
  // the helper it stands in, so check() still goes on with the routers written so far.
  void check() {
    check_routers();
    registry_ = registry_of(folders());
    for (const DocExample& example : examples_) check_other(example);
  }

 private:
  // The document's own routers together with the repository's, so an example may build on both.
  // The router check and the registry get the same list.
  std::vector<fs::path> folders() const { return {scratch_ / "routers", SOURCE / "routers"}; }

  // First everything is written, then the routers are checked, so a router is checked with its
  // router.lua in place and with the document's other routers beside it. The map is sorted, so the
  // checks run in the order of the ids.
  void check_routers() {
    std::map<std::string, fs::path> written;  // router id -> folder, in the order met
    std::optional<std::string> last;
    for (const DocExample& example : examples_) {
      if (example.language == "toml" && example.kind == "router") {
        auto manifest = korvex_core::manifest::RouterManifest::from_toml(example.text);
        ASSERT_TRUE(manifest) << where(example) << ":\n" << manifest.error().render();
        const fs::path folder = scratch_ / "routers" / manifest->router.id;
        // A document may show the same router twice, and the later example replaces the earlier
        // one. Without the removal, the router.lua of the first `cave` would be checked against
        // the second `cave`'s router.toml.
        fs::remove_all(folder);
        write_file(folder / "router.toml", example.text);
        written[manifest->router.id] = folder;
        last = manifest->router.id;
      } else if (example.language == "lua" && example.kind == "router") {
        // A router.lua example carries no id of its own; it belongs to the router.toml example met
        // last. One that comes before any router.toml has no folder to go to and ends this round.
        ASSERT_TRUE(last) << where(example) << ": a router.lua example follows a router.toml example";
        write_file(written[*last] / "router.lua", example.text);
      }
    }
    for (const auto& [id, folder] : written) {
      const CheckReport report = run_router_check(folder, folders(), {}, program_folders());
      // front() has an element here: the loop runs only when a router was written, and that took
      // at least one example.
      EXPECT_TRUE(all_checks_passed(report)) << id << " of " << examples_.front().file << ":\n" << failed_lines(report);
    }
  }

  // Examples in other languages are passed over without a failure.
  void check_other(const DocExample& example) {
    if (example.language == "toml") {
      check_toml(example);
    } else if (example.language == "lua") {
      check_lua(example);
    }
  }

  // The kind chooses the reader. An example without a kind needs only to parse as TOML, while an
  // unknown kind is a failure, so that a misspelt one can't slip by unchecked.
  void check_toml(const DocExample& example) {
    if (example.kind == "router") return;  // checked whole above
    if (example.kind == "scenario") {
      auto scenario = korvex_core::scenario::parse_scenario(example.text);
      ASSERT_TRUE(scenario) << where(example) << ":\n" << scenario.error();
      EXPECT_EQ(korvex_records::text::join(plan_problems(*scenario, registry_), "\n"), "") << where(example);
    } else if (example.kind == "package") {
      auto package = korvex_content::content::PackageToml::from_toml(example.text);
      EXPECT_TRUE(package) << where(example) << ":\n" << (package ? "" : package.error().render());
    } else if (example.kind == "feed") {
      auto feed = korvex_content::publish::Feed::from_toml(example.text);
      EXPECT_TRUE(feed) << where(example) << ":\n" << (feed ? "" : feed.error().render());
    } else if (example.kind == "signature") {
      auto signature = korvex_content::publish::parse_signature_toml(example.text);
      EXPECT_TRUE(signature) << where(example) << ": " << (signature ? "" : signature.error());
    } else if (example.kind == "settings") {
      auto settings = korvex_core::session::Settings::from_toml(example.text);
      EXPECT_TRUE(settings) << where(example) << ":\n" << (settings ? "" : settings.error().render());
    } else if (example.kind.empty()) {
      auto tree = korvex_records::toml::parse(example.text);
      EXPECT_TRUE(tree) << where(example) << ": " << (tree ? "" : tree.error().message);
    } else {
      ADD_FAILURE() << where(example) << ": no check knows TOML examples of the kind `" << example.kind << "`";
    }
  }

  // Like check_toml, an unknown kind fails. Only examples without a kind reach the script check at
  // the end.
  void check_lua(const DocExample& example) {
    if (example.kind == "addon" || example.kind == "device") return;  // the Lua runtime's tests run them
    if (example.kind == "router") return;                             // checked with its router above
    if (!example.kind.empty()) {
      ADD_FAILURE() << where(example) << ": no check knows Lua examples of the kind `" << example.kind << "`";
      return;
    }
    // A fragment: it reads as Lua 5.4 and names only what the Router API has.
    const auto problems = korvex_tooling::lua_check::check_router_script(example.text, block_ids_of(registry_));
    // The ids come from the registry loaded after the first round, so a fragment may name blocks
    // of a router shown elsewhere in the same document, even further down.
    EXPECT_TRUE(problems.empty()) << where(example) << ":\n" << lua_problems_text(problems);
  }

  fs::path scratch_;
  std::vector<DocExample> examples_;
  korvex_core::registry::RouterRegistry registry_;
};

// The two counts guard against a pass that checked nothing: too few documents found, or documents
// in which no example was recognised. A document without examples isn't given to DocumentExamples
// at all.
TEST(RepositoryContent, DocumentExamplesPassTheirChecks) {
  const std::vector<fs::path> documents = korvex_testing::example_documents(SOURCE);
  ASSERT_GE(documents.size(), DOCUMENTS.size());
  std::size_t checked = 0;
  for (const fs::path& document : documents) {
    auto examples = korvex_testing::doc_examples(document);
    ASSERT_TRUE(examples) << examples.error();
    checked += examples->size();
    // The examples are moved away here, so their number has to be added to `checked` before this
    // line.
    if (!examples->empty()) DocumentExamples(document, std::move(*examples)).check();
  }
  EXPECT_GT(checked, 0u);
}

// Every "docs/..." path in a text of the system, with the section it names
// when it names one: `docs/x.md, "Section"`, or `docs/x.md, Section words)`.
struct DocReference {
  // The file that holds the reference, relative to the repository's root; it appears only in
  // failure messages.
  std::string source;
  // Relative to docs/, without that prefix.
  std::string path;
  // Empty when the text names the document alone; then no heading is looked up.
  std::string section;
};

std::vector<DocReference> doc_references_in(const std::string& text, const std::string& source) {
  // Group 1 is the path, group 2 a quoted section, group 3 an unquoted one that runs to a closing
  // parenthesis. The quotes may be escaped, as inside a C++ string, and a `#` may come before the
  // section, as when a TOML comment wraps after the comma. An unquoted section must begin with a
  // capital and a small letter, so `docs/x.md, see there)` gives the path and no section.
  static const std::regex REFERENCE(
      R"re(docs/([a-z0-9/_-]+\.(?:md|lua|json))(?:,\s*(?:#\s*)?(?:\\?"([^"\\\n]+)\\?"|([A-Z][a-z][^)"\n]*)\)))?)re");
  std::vector<DocReference> references;
  for (std::sregex_iterator it(text.begin(), text.end(), REFERENCE), end; it != end; ++it) {
    const std::smatch& m = *it;
    // When neither form of section matched, m[3] is an unmatched group and its str() is empty,
    // which is how DocReference says "no section".
    references.push_back({source, m[1].str(), m[2].matched ? m[2].str() : m[3].str()});
  }
  return references;
}

// The folder names carry slashes on both sides, so `/tests/` leaves out what lies in a tests
// folder but not in `mytests/`. generic_string gives forward slashes on Windows too, which the
// comparison needs.
bool is_system_text_file(const fs::path& path) {
  const std::string text = path.generic_string();
  for (const char* skipped : {"/tests/", "/fuzz/", "/bench/", "/build/", "/standins/", "/.git/"}) {
    if (text.find(skipped) != std::string::npos) return false;
  }
  const fs::path extension = path.extension();
  return extension == ".cpp" || extension == ".hpp" || extension == ".h" || extension == ".c" || extension == ".lua" ||
         extension == ".toml" || extension == ".md";
}

// All references are gathered first and checked afterwards. The tests of this folder are left out
// by is_system_text_file, so made-up paths in them don't count.
TEST(RepositoryContent, DocumentsTheSystemNamesExist) {
  std::vector<DocReference> references;
  for (const char* top : {"korvex-base", "korvex-protocol", "korvex-platform", "korvex-records", "korvex-core",
                          "korvex-content", "korvex-host", "korvex-lua", "korvex-godot", "korvex-guest",
                          "korvex-guest-c", "tools", "kits", "routers", "scenarios", "agent", "docs"}) {
    std::error_code error;
    // The error_code forms don't throw: a top folder that can't be opened ends its own loop and
    // the next one is tried.
    for (fs::recursive_directory_iterator it(SOURCE / top, error), end; !error && it != end; it.increment(error)) {
      if (!it->is_regular_file(error) || !is_system_text_file(it->path())) continue;
      auto text = korvex_testing::read_text(it->path());
      ASSERT_TRUE(text) << text.error();
      // A plain search first, so that the regular expression runs only over files that can hold a
      // reference.
      if (text->find("docs/") == std::string::npos) continue;
      const std::string source = fs::relative(it->path(), SOURCE).generic_string();
      for (auto& reference : doc_references_in(*text, source)) references.push_back(std::move(reference));
    }
  }
  ASSERT_FALSE(references.empty());
  for (const DocReference& reference : references) {
    const fs::path file = SOURCE / "docs" / reference.path;
    // ASSERT, because the headings of a missing file can't be read; it ends the test at the first
    // one. A wrong section is only an EXPECT, so those are reported together.
    ASSERT_TRUE(fs::is_regular_file(file)) << reference.source << " names docs/" << reference.path;
    if (reference.section.empty()) continue;
    auto text = korvex_testing::read_text(file);
    ASSERT_TRUE(text) << text.error();
    const std::vector<std::string> headings = korvex_testing::markdown_headings(*text);
    // The section must equal a heading's whole text, capitals included; part of a heading isn't
    // enough.
    EXPECT_NE(std::find(headings.begin(), headings.end(), reference.section), headings.end())
        << reference.source << " names the section \"" << reference.section << "\" of docs/" << reference.path;
  }
}

TEST(RepositoryContent, LinksBetweenTheDocumentsResolve) {
  // Group 1 is the target up to `#`, group 2 the anchor: `](porting.md#steps)` gives `porting.md`
  // and `steps`, and `](#steps)` gives an empty target, which means the document itself. A link
  // with a title after the path doesn't match and is passed over.
  static const std::regex LINK(R"re(\]\(([^)#\s]*)(?:#([^)\s]+))?\))re");
  for (const fs::path& document : korvex_testing::example_documents(SOURCE)) {
    auto text = korvex_testing::read_text(document);
    ASSERT_TRUE(text) << text.error();
    for (std::sregex_iterator it(text->begin(), text->end(), LINK), end; it != end; ++it) {
      const std::string target = (*it)[1].str();
      // Web links are left out; nothing here goes to the network.
      if (target.find("://") != std::string::npos) continue;
      // Targets are relative to the folder of the document that holds the link, not to the
      // repository's root.
      const fs::path file = target.empty() ? document : document.parent_path() / target;
      ASSERT_TRUE(fs::exists(file)) << document.filename() << " links to " << target;
      if (!(*it)[2].matched) continue;
      auto linked = korvex_testing::read_text(file);
      ASSERT_TRUE(linked) << linked.error();
      std::set<std::string> anchors;
      // The headings are turned into anchors and compared with the link's, since a link holds the
      // anchor form and not the heading's text.
      for (const std::string& heading : korvex_testing::markdown_headings(*linked)) {
        anchors.insert(korvex_testing::heading_anchor(heading));
      }
      EXPECT_TRUE(anchors.count((*it)[2].str())) << document.filename() << " links to " << target << "#" << (*it)[2];
    }
  }
}

// Run in the repository, `where` names the repository's own folders and files.
TEST(RepositoryContent, WhereShowsTheRepositorysFolders) {
  std::ostringstream out;
  print_where(out, SOURCE, korvex_testing::program_folder(), std::vector<fs::path>{SOURCE / "routers"}, SOURCE);
  std::istringstream lines(out.str());
  std::set<std::string> shown;
  for (std::string line; std::getline(lines, line);) {
    // A label ends at the first two spaces in a row, so `start here` with its single space stays
    // whole. A line without two spaces is its own label.
    const std::string label = line.substr(0, line.find("  "));
    shown.insert(label);
    // Only these labels must have their folder or file; another line may say `(missing)` without
    // failing the test.
    if (label == "docs" || label == "start here" || label == "agent pack" || label == "routers" || label == "kits" ||
        label == "C/C++ SDK") {
      EXPECT_EQ(line.find("(missing)"), std::string::npos) << line;
    }
  }
  // Shows that the lines were split as expected: if no label were recognised, the loop above would
  // pass without testing anything.
  EXPECT_EQ(shown.count("C/C++ SDK"), 1u) << out.str();
}

// Run in the repository, `agent install` takes the pack from its agent/ folder.
TEST(RepositoryContent, AgentInstallFindsThePackInTheRepository) {
  const fs::path project = korvex_testing::scratch_folder("agent-from-repository");
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process. It is put back before the first ASSERT, so
  // that a failed install doesn't leave the later tests running in the repository.
  fs::current_path(SOURCE);
  std::ostringstream out;
  const std::vector<std::string> args{"install", "--project", project.string()};
  auto installed = run_agent_command(args, out);
  fs::current_path(before);
  ASSERT_TRUE(installed) << installed.error();

  std::vector<std::string> pack;
  std::vector<std::string> skill;
  // Only the pack's files are listed, but everything in the installed folder is, so a subfolder
  // there would make the comparison fail.
  for (const auto& entry : fs::directory_iterator(SOURCE / "agent")) {
    if (entry.is_regular_file()) pack.push_back(entry.path().filename().string());
  }
  for (const auto& entry : fs::directory_iterator(project / ".claude" / "skills" / "korvex-router")) {
    skill.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, so both lists are sorted before they are compared.
  std::sort(pack.begin(), pack.end());
  std::sort(skill.begin(), skill.end());
  EXPECT_EQ(skill, pack);
  const std::string section = file_text(project / "AGENTS.md");
  // rfind with position 0 can only match at the start, so this tests that the file begins with the
  // marker.
  EXPECT_EQ(section.rfind(std::string(AGENT_BEGIN_MARKER), 0), 0u) << section;
  EXPECT_NE(section.find("korvex-cli router check"), std::string::npos) << section;
}

}  // namespace
}  // namespace korvex_cli
