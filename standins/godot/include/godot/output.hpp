// The engine's print, warning and error outputs, captured so tests can read them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "godot/string.hpp"

namespace godot {

struct OutputEntry {
  enum Kind { PRINT, WARNING, ERROR } kind;
  std::string text;
  std::string function;  // warnings and errors: the reporting function
  std::string file;
  int line = 0;
};

class Output {
 public:
  static Output& get();
  void add(OutputEntry entry);
  std::vector<OutputEntry> entries() const;
  // The texts of one kind, in order.
  std::vector<std::string> lines(OutputEntry::Kind kind) const;
  void clear();
  // Also writes every entry to standard error (off by default).
  void set_echo(bool echo) { echo_ = echo; }

 private:
  mutable std::mutex mutex_;
  std::vector<OutputEntry> entries_;
  bool echo_ = false;
};

// The engine's own outputs. (Extensions reach them through the interface.)
void engine_print(const String& text);
void engine_error_print(const char* function, const char* file, int line, const String& text, bool warning = false);

}  // namespace godot
