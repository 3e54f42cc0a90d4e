// Object dumps of Unreal games (UE4SS_ObjectDump.txt): the few things the
// dump comparison and the router check need of each line, read into ordered
// maps; and the record of what changed between two dumps.
//
// Each line names one reflected object: "[address] Kind /Path/To.Object ...".
// Class lines give a class's path and super class ("[sc: ...]"), Function and
// *Property lines give members ("/Script/Game.Hero:Health"), World and Package
// lines give assets. Every other line is passed over without complaint.
//
//   ObjectDump old_dump = parse_object_dump(old_text);
//   for (const auto& [name, cls] : old_dump.classes) ...
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_tooling::dump {

// Ordered by the bytes of their keys, and looked up by any text.
template <class T>
using NameMap = std::map<std::string, T, std::less<>>;
using NameSet = std::set<std::string, std::less<>>;

struct DumpClass {
  std::string path;  // empty until a line gave it
  std::optional<std::string> super_class;
  NameMap<std::string> fields;  // field name -> property kind
  NameSet functions;
  bool operator==(const DumpClass&) const = default;
};

struct ObjectDump {
  // Keyed by the short name of the class's path: classes of the same short
  // name in different packages share one entry.
  NameMap<DumpClass> classes;
  NameSet assets;  // package paths of maps and packages
  bool operator==(const ObjectDump&) const = default;
};

// Reads the whole text of a dump (already UTF-8). Never fails: lines it
// doesn't understand are skipped.
ObjectDump parse_object_dump(std::string_view text);

// The part after the last "." or "/" (the whole text without either; empty
// when the text ends with one).
std::string_view short_name(std::string_view path);
// The part before the first "." (the whole text without one).
std::string_view package_path(std::string_view path);

struct ClassRenamed {
  std::string old_name, new_name, reason;
  bool operator==(const ClassRenamed&) const = default;
};
struct ClassMoved {
  std::string name, old_path, new_path;
  bool operator==(const ClassMoved&) const = default;
};
struct FieldRenamed {
  std::string label, old_name, new_name, kind;
  bool operator==(const FieldRenamed&) const = default;
};
// A field or function of a class, by the new class's name.
struct Member {
  std::string label, name;
  bool operator==(const Member&) const = default;
};
struct FunctionRenamed {
  std::string label, old_name, new_name;
  bool operator==(const FunctionRenamed&) const = default;
};
struct AssetMoved {
  std::string old_path, new_path;
  bool operator==(const AssetMoved&) const = default;
};

// What changed between an old and a new dump; classes by their keys.
struct DumpDiff {
  std::vector<ClassRenamed> classes_renamed;
  std::vector<ClassMoved> classes_moved;
  std::vector<std::string> classes_removed;
  std::vector<std::string> classes_added;
  std::vector<FieldRenamed> fields_renamed;
  std::vector<Member> fields_removed;
  std::vector<Member> fields_added;
  std::vector<FunctionRenamed> functions_renamed;
  std::vector<Member> functions_removed;
  std::vector<AssetMoved> assets_moved;

  bool is_empty() const;
  bool operator==(const DumpDiff&) const = default;
};

}  // namespace korvex_tooling::dump
