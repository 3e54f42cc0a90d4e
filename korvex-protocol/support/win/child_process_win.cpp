/*
 * Runs child processes on Win32. start() builds one command line from the program and its
 * arguments and keeps the process handle, which kill() and wait_for() act on and the destructor
 * closes. running_ stays true until a wait has seen the process end; from then on the stored exit
 * code answers.
 */
#include <windows.h>

#include "../child_process.hpp"
#include "korvex/base/wide.hpp"

namespace korvex_protocol::support {
namespace {

std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  for (wchar_t c : arg) {
    if (c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

}  // namespace

korvex::Result<ChildProcess, std::string> ChildProcess::start(const std::string& program,
                                                              const std::vector<std::string>& args) {
  // The program stands first in the command line too, because the child takes the first word as
  // argv[0].
  std::wstring command = quoted(korvex_base::utf16::to_wide(program));
  for (const auto& a : args) command += L" " + quoted(korvex_base::utf16::to_wide(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const std::wstring app = korvex_base::utf16::to_wide(program);
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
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
    // TerminateProcess returns before the process is gone, so wait for its end before closing the
    // handle.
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

std::string sibling_program(std::string_view name) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  // Keeps the last separator; without one, npos + 1 is 0 and the folder is empty.
  dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
  return korvex_base::utf16::from_wide(dir + korvex_base::utf16::to_wide(name) + L".exe");
}

}  // namespace korvex_protocol::support
