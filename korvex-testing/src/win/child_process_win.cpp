// ChildProcess on Windows: CreateProcessW with a command line quoted the way
// the C runtime reads it back, WaitForSingleObject and TerminateProcess; the
// running program's folder from GetModuleFileNameW.
#include <windows.h>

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
