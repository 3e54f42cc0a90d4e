// The classes' reference (korvex-godot/doc_classes/, a file per class in the
// engine's own class-reference format) against the engine, each in an engine
// process of its own: the engine's doctool, which writes each loaded class's
// file anew from the class and keeps the texts the file already had, gives
// every file back unchanged (so each method, property, signal and argument
// has its entry, and no entry names what the class lacks); and the editor's
// help shows each class's page with the reference's descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine_project.hpp"

namespace fs = std::filesystem;
using namespace korvex_godot::engine_test;

namespace {

// The folder of the reference's files in the source tree.
constexpr const char* CLASS_REFERENCE = KORVEX_CLASS_REFERENCE;

// The texts of the .xml files of a folder, by file name.
std::map<std::string, std::string> class_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    if (entry.path().extension() == ".xml") files[entry.path().filename().string()] = read(entry.path());
  return files;
}

// Where two texts first part, with the lines around it from each.
std::string first_difference(const std::string& ours, const std::string& engines) {
  const std::vector<std::string> a = lines_of(ours), b = lines_of(engines);
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  auto around = [&](const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = at; i < lines.size() && i < at + 4; ++i) text += "    " + lines[i] + "\n";
    return text.empty() ? std::string("    (the end)\n") : text;
  };
  return "  from line " + std::to_string(at + 1) + ", the reference has:\n" + around(a) + "  and the engine:\n" +
         around(b);
}

// The reference's name for a class: the text of its brief description, with
// the markup the editor renders as plain text taken out.
std::string brief_of(const std::string& file) {
  const std::string open = "<brief_description>", close = "</brief_description>";
  const size_t from = file.find(open), to = file.find(close);
  if (from == std::string::npos || to == std::string::npos) return {};
  std::string text = file.substr(from + open.size(), to - from - open.size());
  text.erase(0, text.find_first_not_of(" \t\n"));
  text.erase(text.find_last_not_of(" \t\n") + 1);
  for (const auto& [entity, character] :
       std::vector<std::pair<std::string, std::string>>{{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
      text.replace(at, entity.size(), character);
  for (const char* tag : {"[code]", "[/code]", "[b]", "[/b]", "[i]", "[/i]"})
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag))
      text.erase(at, std::string(tag).size());
  return text;
}

// The help pages help.gd printed, by class.
std::map<std::string, std::string> help_pages(const std::string& out) {
  std::map<std::string, std::string> pages;
  std::string* page = nullptr;
  for (const std::string& line : lines_of(out)) {
    if (line.rfind("help page: ", 0) == 0) {
      page = &pages[line.substr(11)];
    } else if (line == "help end") {
      page = nullptr;
    } else if (page) {
      *page += line + "\n";
    }
  }
  return pages;
}

using EngineProcess = Engine;

TEST_F(EngineProcess, TheReferenceHasEveryEntryOfEveryClassAndNothingElse) {
  const std::map<std::string, std::string> ours = class_files(CLASS_REFERENCE);
  ASSERT_EQ(ours.size(), 10u) << CLASS_REFERENCE;
  const fs::path made = project / "reference";
  for (const auto& [name, text] : ours) write(made / "doc_classes" / name, text);
  EngineRun r = run({"--headless", "--doctool", made.string(), "--gdextension-docs"});
  ASSERT_TRUE(r.status.has_value()) << "the engine's run was ended: " << r.verdict << "\n" << r.out << r.err;
  ASSERT_EQ(*r.status, 0) << r.out << r.err;
  EXPECT_TRUE(error_lines(r.err).empty()) << r.err;
  const std::map<std::string, std::string> engines = class_files(made / "doc_classes");
  std::string differences;
  for (const auto& [name, text] : engines) {
    auto found = ours.find(name);
    if (found == ours.end())
      differences += name + ": a class the reference lacks\n";
    else if (found->second != text)
      differences += name + ": not as the engine has the class\n" + first_difference(found->second, text);
  }
  for (const auto& [name, text] : ours)
    if (!engines.contains(name)) differences += name + ": a class the engine doesn't have\n";
  EXPECT_TRUE(differences.empty())
      << differences << "The engine's files, with an empty entry for each one the reference lacks and without those "
      << "it names that are gone, are in " << (made / "doc_classes").string() << ": copy them over " << CLASS_REFERENCE
      << ", describe the new entries, and run python3 scripts/class-reference.py markdown.";
}

TEST_F(EngineProcess, TheEditorsHelpShowsTheReference) {
  const std::map<std::string, std::string> files = class_files(CLASS_REFERENCE);
  ASSERT_EQ(files.size(), 10u) << CLASS_REFERENCE;
  std::vector<std::string> arguments = {"--headless", "--editor", "--script", "res://help.gd", "--"};
  for (const auto& [name, text] : files) arguments.push_back(fs::path(name).stem().string());
  // The editor hands an extension's class reference to its help pages when it
  // reads its own help from the cache it keeps; the first start, which makes
  // that cache, shows the extension's classes without their texts (the
  // engine's way). A first run here makes the cache.
  bool cached = false;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(engine_home() / "cache", error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error))
    if (it->path().filename().string().rfind("editor_doc_cache", 0) == 0) cached = true;
  if (!cached) run(arguments);
  EngineRun r = run(arguments);
  ASSERT_TRUE(r.status.has_value()) << "the engine's run was ended: " << r.verdict << "\n" << r.out << r.err;
  EXPECT_EQ(*r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("FAIL: "), std::string::npos) << r.out;
  // The editor quit by a script leaves its own allocations behind, which it
  // reports at exit; nothing else is reported.
  std::vector<std::string> errors;
  for (const std::string& line : error_lines(r.err + r.out))
    if (line.find(" were leaked at exit.") == std::string::npos) errors.push_back(line);
  EXPECT_TRUE(errors.empty()) << joined(errors);
  const std::map<std::string, std::string> pages = help_pages(r.out);
  for (const auto& [file, text] : files) {
    const std::string name = fs::path(file).stem().string();
    SCOPED_TRACE(name);
    auto page = pages.find(name);
    ASSERT_NE(page, pages.end()) << r.out;
    const std::string brief = brief_of(text);
    ASSERT_FALSE(brief.empty());
    EXPECT_NE(page->second.find(brief), std::string::npos) << "the page lacks \"" << brief << "\":\n" << page->second;
    // The editor says so of every class, method, property and signal without a text.
    EXPECT_EQ(page->second.find("There is currently no description"), std::string::npos) << page->second;
  }
}

}  // namespace
