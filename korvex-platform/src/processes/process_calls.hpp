// The calls each system's implementation of processes provides to the area's
// shared code (src/processes/win/ on Windows, src/processes/posix/ on Linux):
// listing, querying and steering processes, their memory and time, the shell
// start and the machine's memory. The pid checks are done by the caller.
// Nothing outside the library sees them.
#pragma once

#include "korvex/result.hpp"
#include "korvex/platform/error.hpp"
#include "korvex/platform/processes/process.hpp"
#include "korvex/platform/processes/sampling.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_platform::platform {

korvex::Result<std::vector<process::ProcessEntry>, WindowsError> list_processes();
bool is_alive(std::uint32_t pid);
std::optional<std::string> image_path(std::uint32_t pid);
std::vector<std::string> module_names(std::uint32_t pid);
korvex::Result<void, WindowsError> suspend_process(std::uint32_t pid);
korvex::Result<void, WindowsError> resume_process(std::uint32_t pid);
korvex::Result<void, WindowsError> set_priority(std::uint32_t pid, process::Priority level);
korvex::Result<void, WindowsError> set_eco_qos(std::uint32_t pid, bool on);
// The process's Windows priority class (Linux: the class of its nice value).
korvex::Result<std::uint32_t, WindowsError> priority_class_of(std::uint32_t pid);
korvex::Result<void, WindowsError> terminate(std::uint32_t pid);
// Whether the id names one of this process's own threads (Linux: a thread's
// id reaches its whole process through kill(); Windows: the thread ids of
// this process).
bool is_own_thread(std::uint32_t id);
std::optional<process::ProcessStamp> stamp(std::uint32_t pid);
korvex::Result<bool, WindowsError> holds_mapping(std::uint32_t pid, std::string_view mapping_name);
bool descends_from(std::uint32_t pid, const process::ProcessStamp& ancestor);
korvex::Result<process::MemoryUsage, WindowsError> memory_usage(std::uint32_t pid);
korvex::Result<std::chrono::nanoseconds, WindowsError> cpu_time(std::uint32_t pid);
korvex::Result<process::GpuMemory, WindowsError> gpu_memory(std::uint32_t pid);
double logical_processors();

// The shell start's work on the starter thread: gives nothing or the failure text.
korvex::Result<void, std::string> shell_open(const std::string& file, const std::string& parameters,
                                             const std::string& target, const std::vector<std::string>& args,
                                             std::function<void()>& after);

// The machine's memory.
korvex::Result<SystemMemory, WindowsError> system_memory();

}  // namespace korvex_platform::platform
