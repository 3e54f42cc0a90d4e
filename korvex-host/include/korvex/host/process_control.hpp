// The process operations a host performs, with a failure as the platform
// error's text. ProcessControl is the interface (a guest link takes one, so
// that tests put in a fake); platform_processes() answers through the platform
// layer, which refuses id 0 and the host's own process. Ids a guest wrote
// reach these only through GuestProcess (guest_process.hpp), which first asks
// the questions at the end here to see that the id is the guest's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvex/result.hpp"
#include "korvex/platform/processes/process.hpp"

namespace korvex_host {

// A process's id and when it started, which tells it from a later process
// given the same id.
using ProcessStamp = korvex_platform::process::ProcessStamp;

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // None on success, else the platform error's text.
  virtual std::optional<std::string> suspend(uint32_t pid) = 0;
  virtual std::optional<std::string> resume(uint32_t pid) = 0;
  // Priority: below normal when `low`, else normal.
  virtual std::optional<std::string> set_priority(uint32_t pid, bool low) = 0;
  virtual std::optional<std::string> set_eco_qos(uint32_t pid, bool on) = 0;
  // Whether the process still runs (one that refuses the query counts as running).
  virtual bool is_alive(uint32_t pid) = 0;
  // The executable names of the running processes; empty when no snapshot can be taken.
  virtual std::vector<std::string> running_names() = 0;
  // The module names of a process; empty when they cannot be read.
  virtual std::vector<std::string> module_names(uint32_t pid) = 0;

  // ---- Whose process it is ----
  // The running process's stamp; none when the id names no running process.
  virtual std::optional<ProcessStamp> stamp(uint32_t pid) = 0;
  // Whether the process holds the shared-memory mapping `mapping_name` that
  // this process holds; the platform's text when that can't be told.
  virtual korvex::Result<bool, std::string> holds_mapping(uint32_t pid, const std::string& mapping_name) = 0;
  // Whether the process is `ancestor` or descends from it.
  virtual bool descends_from(uint32_t pid, const ProcessStamp& ancestor) = 0;
};

// The platform layer's processes, one for the process.
ProcessControl& platform_processes();

}  // namespace korvex_host
