// The calls each system's implementation provides to the shared code of this
// library (each area's src/<area>/win/ on Windows, src/<area>/posix/ on
// Linux). Nothing outside the library sees them.
#pragma once

#include "korvex/result.hpp"
#include "korvex/platform/error.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/process.hpp"
#include "korvex/platform/processes/sampling.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex_platform::platform {

// Processes (the pid checks are done by the caller).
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
// Whether paths given to the shell take "\" as their separator (Windows only).
bool uses_backslash_paths();

// Names the calling thread (for debuggers and tools); failures are ignored.
void name_this_thread(const char* name);

// The machine.
korvex::Result<SystemMemory, WindowsError> system_memory();
// The Steam folder as the system records it (none when it does not), and the
// folder to look in otherwise.
std::optional<std::string> steam_configured_folder();
std::string steam_fallback_folder();

// Files.
std::string os_error_text(std::uint32_t error);
std::optional<std::string> environment(std::string_view name);
std::optional<std::string> environment_value(std::string_view name);
std::string path_text(const std::filesystem::path& path);
std::optional<std::filesystem::path> user_data_folder();
korvex::Result<void, std::string> write_whole(const std::filesystem::path& path, std::string_view bytes);
korvex::Result<void, std::string> write_whole_durable(const std::filesystem::path& path, std::string_view bytes);
korvex::Result<void, std::string> write_whole_unflushed(const std::filesystem::path& path, std::string_view bytes);
korvex::Result<void, std::string> write_new_private(const std::filesystem::path& path, std::string_view bytes);
// Stops with nothing (no error) as soon as the file holds more than `most` bytes.
korvex::Result<std::optional<std::string>, std::string> read_whole(const std::filesystem::path& path,
                                                                   std::uint64_t most);
korvex::Result<void, std::string> remove_file(const std::filesystem::path& path);
korvex::Result<void, files::AppendFailure> append_line(const std::filesystem::path& path, std::string_view line);
// Opens (creating it when missing) and locks a lock file, shared or exclusive,
// waiting for the lock or not: its handle, which unlock_file releases, or why
// not (`held` when another holder has it).
korvex::Result<std::intptr_t, std::pair<bool, std::string>> lock_file(const std::filesystem::path& path, bool exclusive,
                                                                      bool wait);
void unlock_file(std::intptr_t handle) noexcept;
// Removes the lock file and releases the lock, in the order that never lets a
// waiting taker hold the removed file unawares.
void unlock_and_remove_file(std::intptr_t handle, const std::filesystem::path& path) noexcept;
// ".tmp-{pid}-{n}", a fresh n each time: what a temporary file's name adds
// to the name of the file it becomes (shared by every writer of this library).
std::string temporary_suffix();
// Removes the temporary files that saves of `path` left when their process
// ended before the rename (their process is gone); failures are passed over.
void remove_stale_temporaries(const std::filesystem::path& path) noexcept;
// Closes a confined folder's descriptor or handle (none for -1).
void close_folder(std::intptr_t handle) noexcept;

}  // namespace korvex_platform::platform
