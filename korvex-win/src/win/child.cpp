// Windows: the child processes this process starts and keeps: CreateProcessW
// with a command line quoted the standard way (command_line), the null device
// as standard output when asked, and the process handle kept until the child
// object goes.
#include "korvex/win/fail.hpp"
#include "korvex/win/process.hpp"
#include "win/windows.hpp"

namespace korvex_win::process {

namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

korvex::Result<Child, WindowsError> Child::start(std::string_view program, std::span<const std::string> args,
                                                 ChildOutput output) {
  std::wstring line = korvex_base::utf16::to_wide(command_line(program, args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const bool quiet = output == ChildOutput::Null;
  win::Handle null_device(quiet ? ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                : nullptr);
  if (quiet && !null_device) return fail(last_error());
  if (quiet) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = null_device.get();
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  // Only the standard handles are meant to pass on; with the console
  // inherited there is nothing to pass.
  const BOOL inherit = quiet ? TRUE : FALSE;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, &startup, &info)) {
    return fail(last_error());
  }
  ::CloseHandle(info.hThread);
  Child child;
  child.pid_ = info.dwProcessId;
  child.handle_ = reinterpret_cast<std::intptr_t>(info.hProcess);
  return child;
}

std::optional<std::uint32_t> Child::exit_code() {
  if (handle_ == 0 || ended_) return ended_;
  if (::WaitForSingleObject(handle_of(handle_), 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (::GetExitCodeProcess(handle_of(handle_), &code)) ended_ = code;
  return ended_;
}

korvex::Result<void, WindowsError> Child::terminate() {
  if (handle_ == 0 || exit_code()) return korvex::ok();
  if (!::TerminateProcess(handle_of(handle_), 1)) {
    WindowsError error = last_error();
    // It ended meanwhile: nothing left to do.
    if (exit_code()) return korvex::ok();
    return fail(error);
  }
  return korvex::ok();
}

korvex::Result<std::uint32_t, WindowsError> Child::wait() {
  if (ended_) return *ended_;
  if (handle_ == 0) return fail(win::win32_error(ERROR_INVALID_HANDLE));
  if (::WaitForSingleObject(handle_of(handle_), INFINITE) != WAIT_OBJECT_0) return fail(last_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(handle_of(handle_), &code)) return fail(last_error());
  ended_ = code;
  return *ended_;
}

void Child::release_handle() noexcept {
  if (handle_ != 0) ::CloseHandle(handle_of(handle_));
  handle_ = 0;
}

}  // namespace korvex_win::process
