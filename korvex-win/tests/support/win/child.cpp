/*
 * Starts the helper program that sits beside the running executable and hands it back as a Child
 * that can be waited for. The child's process and thread handles belong to that object, which ends
 * the process on destruction if no wait has seen it exit.
 */
#include "support/child.hpp"

#include "korvex/base/wide.hpp"
#include "korvex/win/process.hpp"

#include <windows.h>

namespace korvex_win::testing {
namespace {

class WindowsChild final : public Child {
 public:
  explicit WindowsChild(PROCESS_INFORMATION info) : info_(info) {}
  ~WindowsChild() override {
    // An empty exit_code_ means only that no wait saw the end. The wait after the kill gives the
    // process up to ten seconds to be gone before its handles close.
    if (!exit_code_) {
      ::TerminateProcess(info_.hProcess, 9);
      ::WaitForSingleObject(info_.hProcess, 10000);
    }
    ::CloseHandle(info_.hThread);
    ::CloseHandle(info_.hProcess);
  }
  std::uint32_t pid() const override { return info_.dwProcessId; }
  std::optional<int> wait(std::chrono::milliseconds limit) override {
    // Once read, the exit code is kept, so later calls answer at once whatever their limit.
    if (exit_code_) return exit_code_;
    if (::WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
      DWORD code = 0;
      ::GetExitCodeProcess(info_.hProcess, &code);
      exit_code_ = static_cast<int>(code);
    }
    // Still empty when the limit passed first.
    return exit_code_;
  }

 private:
  PROCESS_INFORMATION info_;
  std::optional<int> exit_code_;
};

}  // namespace

std::filesystem::path program_folder() {
  wchar_t buffer[MAX_PATH * 4];
  // A null module means the executable of this process.
  DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  return std::filesystem::path(std::wstring(buffer, n)).parent_path();
}

std::string helper_file_name() { return "korvex_win_child.exe"; }

std::unique_ptr<Child> Child::start(const std::vector<std::string>& args) {
  std::wstring exe = (program_folder() / helper_file_name()).wstring();
  std::string parameters = process::shell_parameters(args);
  std::wstring command = L"\"" + exe + L"\" " + korvex_base::utf16::to_wide(parameters);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  // The executable is also passed separately, so its path is not parsed out of that line.
  if (!::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return nullptr;
  }
  return std::make_unique<WindowsChild>(info);
}

}  // namespace korvex_win::testing
