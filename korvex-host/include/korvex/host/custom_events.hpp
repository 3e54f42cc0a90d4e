// The custom events a guest reports: name and data, the newest data kept per
// name. At most MAX_NAMES names are kept: a guest that invents more cannot
// grow the host without bound, and its new names are refused.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace korvex_host {

class CustomEvents {
 public:
  static constexpr size_t MAX_NAMES = 1024;

  enum class Outcome {
    stored,         // a new name, or new data for a name
    unchanged,      // the same data again
    refused_first,  // a new name beyond the cap, the first one refused
    refused,        // a new name beyond the cap, after the first
  };

  Outcome take(const std::string& name, const std::string& data);
  const std::map<std::string, std::string>& all() const { return events_; }

 private:
  std::map<std::string, std::string> events_;
  bool full_ = false;
};

}  // namespace korvex_host
