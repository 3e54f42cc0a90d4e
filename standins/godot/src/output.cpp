/*
 * Collects printed text, warnings and errors in one process-wide list that can be read back,
 * filtered by kind or cleared. The two free functions build the entries, and one mutex guards the
 * list and the echo to stderr.
 */
#include "godot/output.hpp"

#include <cstdio>

namespace godot {

Output& Output::get() {
  static auto* output = new Output;  // lives for the whole process
  return *output;
}

void Output::add(OutputEntry entry) {
  std::lock_guard lock(mutex_);
  if (echo_) {
    // Indexed by the entry's kind, so the order must follow the enum's values.
    static const char* kinds[] = {"", "WARNING: ", "ERROR: "};
    std::fprintf(stderr, "%s%s\n", kinds[entry.kind], entry.text.c_str());
  }
  entries_.push_back(std::move(entry));
}

// Returns a copy made under the lock, so a caller can walk it while others add.
std::vector<OutputEntry> Output::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> Output::lines(OutputEntry::Kind kind) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& e : entries_)
    if (e.kind == kind) out.push_back(e.text);
  return out;
}

void Output::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void engine_print(const String& text) { Output::get().add({OutputEntry::PRINT, text.utf8(), "", "", 0}); }

void engine_error_print(const char* function, const char* file, int line, const String& text, bool warning) {
  // Null names are stored as empty text.
  Output::get().add({warning ? OutputEntry::WARNING : OutputEntry::ERROR, text.utf8(), function ? function : "",
                     file ? file : "", line});
}

}  // namespace godot
