// ChildProcess on Windows: CreateProcessW with a command line quoted the way
// the C runtime reads it back, WaitForSingleObject and TerminateProcess; a
// process's tree from a snapshot of the processes, each one's processor time
// from GetProcessTimes; the running program's folder from GetModuleFileNameW.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <map>

#include "korvex/base/wide.hpp"
#include "korvex/testing/child_process.hpp"

namespace korvex_testing {
namespace {

// One argument in double quotes: backslashes count as literal unless they
// precede a double quote, so a run of them before a quote is doubled.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t pending = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++pending;
      continue;
    }
    out.append(c == L'"' ? 2 * pending + 1 : pending, L'\\');
    pending = 0;
    out += c;
  }
  out.append(2 * pending, L'\\');
  return out + L"\"";
}

}  // namespace

korvex::Result<ChildProcess, std::string> ChildProcess::start(const std::string& program,
                                                              const std::vector<std::string>& args) {
  const std::wstring app = korvex_base::utf16::to_wide(program);
  std::wstring command = quoted(app);
  for (const auto& a : args) command += L" " + quoted(korvex_base::utf16::to_wide(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return korvex::Err<std::string>{program + ": CreateProcessW failed (" + std::to_string(GetLastError()) + ")"};
  }
  CloseHandle(info.hThread);
  ChildProcess child;
  child.pid_ = info.dwProcessId;
  child.handle_ = reinterpret_cast<std::intptr_t>(info.hProcess);
  child.running_ = true;
  return child;
}

ChildProcess::~ChildProcess() {
  if (running_) {
    kill();
    WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), INFINITE);
    running_ = false;
  }
  if (handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = 0;
}

void ChildProcess::kill() noexcept {
  if (running_) TerminateProcess(reinterpret_cast<HANDLE>(handle_), 137);
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (!running_) return exit_code_;
  const DWORD wait = WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), static_cast<DWORD>(timeout.count()));
  if (wait != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(reinterpret_cast<HANDLE>(handle_), &code);
  running_ = false;
  exit_code_ = static_cast<int>(code);
  return exit_code_;
}

namespace {

std::uint64_t ticks_of(const FILETIME& time) { return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

// A process's start and processor time (in 100 ns ticks), when it can be opened.
std::optional<TreeProcess> times_of(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  const BOOL read = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  if (!read) return std::nullopt;
  TreeProcess found;
  found.pid = pid;
  found.started = ticks_of(created);
  found.cpu = std::chrono::nanoseconds(static_cast<std::int64_t>((ticks_of(kernel) + ticks_of(user)) * 100));
  return found;
}

}  // namespace

std::vector<TreeProcess> process_tree(std::uint32_t pid) {
  std::multimap<DWORD, DWORD> by_parent;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return {};
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID != pid) by_parent.emplace(entry.th32ParentProcessID, entry.th32ProcessID);
  CloseHandle(snapshot);
  std::vector<TreeProcess> tree;
  const auto root = times_of(pid);
  if (!root) return {};
  tree.push_back(*root);
  for (std::size_t next = 0; next < tree.size(); ++next) {
    const auto [first, last] = by_parent.equal_range(tree[next].pid);
    for (auto it = first; it != last; ++it) {
      // A parent's id that Windows gave again to a later process: its
      // "children" started before it.
      const auto child = times_of(it->second);
      if (child && child->started >= tree[next].started) tree.push_back(*child);
    }
  }
  return tree;
}

void ChildProcess::kill_tree() noexcept {
  if (!running_) return;
  try {
    for (const TreeProcess& process : process_tree(pid_)) {
      if (process.pid == pid_) continue;
      if (HANDLE other = OpenProcess(PROCESS_TERMINATE, FALSE, process.pid)) {
        TerminateProcess(other, 137);
        CloseHandle(other);
      }
    }
  } catch (...) {
  }
  kill();
}

std::filesystem::path program_folder() {
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return std::filesystem::path(std::wstring(path, n)).parent_path();
}

std::string program_file_name(std::string_view name) { return std::string(name) + ".exe"; }

std::string sibling_program(std::string_view name) {
  const std::filesystem::path path = program_folder() / korvex_base::utf16::to_wide(program_file_name(name));
  return korvex_base::utf16::from_wide(path.wstring());
}

}  // namespace korvex_testing
