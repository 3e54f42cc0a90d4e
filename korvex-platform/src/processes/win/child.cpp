// Windows: the child processes this process starts and keeps: CreateProcessW
// with a command line quoted the standard way (command_line), the null device
// or this process's standard error as standard output when asked, and the
// process handle kept until the child object goes. A captured child writes into two anonymous pipes, which can't
// be waited on together: a thread drains standard error while the calling
// thread drains standard output.
#include "korvex/platform/fail.hpp"
#include "korvex/platform/processes/process.hpp"
#include "platform.hpp"
#include "system/win/windows.hpp"

#include <thread>
#include <vector>

namespace korvex_platform::process {

namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Reads a pipe until its writers have all closed it; the error of a read that
// failed otherwise (ERROR_SUCCESS when it was read to its end).
DWORD drain(HANDLE pipe, CapturedStream& into, std::size_t limit) {
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      const DWORD error = ::GetLastError();
      return error == ERROR_BROKEN_PIPE ? ERROR_SUCCESS : error;
    }
    keep_captured(into, std::string_view(buffer.data(), got), limit);
  }
}

// The null device, opened to be handed to a child as a standard stream.
HANDLE open_null_device(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts a command line; the new process's id and handle (its thread's handle
// is let go at once).
korvex::Result<PROCESS_INFORMATION, WindowsError> create_process(std::wstring& line, STARTUPINFOW& startup,
                                                                 BOOL inherit) {
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, &startup, &info)) {
    return fail(last_error());
  }
  ::CloseHandle(info.hThread);
  return info;
}

}  // namespace

korvex::Result<Child, WindowsError> Child::start(std::string_view program, std::span<const std::string> args,
                                                 ChildOutput output) {
  std::wstring line = korvex_base::utf16::to_wide(command_line(program, args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const bool quiet = output == ChildOutput::Null;
  const bool to_error = output == ChildOutput::ToError;
  win::Handle null_device(quiet ? open_null_device(GENERIC_WRITE) : nullptr);
  if (quiet && !null_device) return fail(last_error());
  // This process's standard error as a handle the child inherits (none when
  // this process has none: the child's output then goes nowhere).
  HANDLE copy = nullptr;
  if (HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE); to_error && error != nullptr && error != INVALID_HANDLE_VALUE) {
    if (!::DuplicateHandle(::GetCurrentProcess(), error, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
      return fail(last_error());
    }
  }
  win::Handle error_copy(copy);
  if (quiet || to_error) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = quiet ? null_device.get() : error_copy.get();
    startup.hStdError = to_error ? error_copy.get() : ::GetStdHandle(STD_ERROR_HANDLE);
  }
  // Only the standard handles are meant to pass on; with the console
  // inherited there is nothing to pass.
  auto info = create_process(line, startup, quiet || to_error ? TRUE : FALSE);
  if (!info) return fail(info.error());
  Child child;
  child.pid_ = info->dwProcessId;
  child.handle_ = reinterpret_cast<std::intptr_t>(info->hProcess);
  return child;
}

korvex::Result<CapturedRun, WindowsError> Child::run_captured(std::string_view program,
                                                              std::span<const std::string> args,
                                                              const CaptureLimits& limits) {
  std::wstring line = korvex_base::utf16::to_wide(command_line(program, args));
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE ends[4] = {};
  if (!::CreatePipe(&ends[0], &ends[1], &inheritable, 0)) return fail(last_error());
  win::Handle out_read(ends[0]), out_write(ends[1]);
  if (!::CreatePipe(&ends[2], &ends[3], &inheritable, 0)) return fail(last_error());
  win::Handle err_read(ends[2]), err_write(ends[3]);
  // Only the write ends pass to the child; it must never hold a read end.
  if (!::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0) ||
      !::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0)) {
    return fail(last_error());
  }
  win::Handle null_input(open_null_device(GENERIC_READ));
  if (!null_input) return fail(last_error());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input.get();
  startup.hStdOutput = out_write.get();
  startup.hStdError = err_write.get();
  auto info = create_process(line, startup, TRUE);
  if (!info) return fail(info.error());
  // From here on the child object ends and collects the child on every path.
  Child child;
  child.pid_ = info->dwProcessId;
  child.handle_ = reinterpret_cast<std::intptr_t>(info->hProcess);
  // The child's copies are the only writers left: each pipe ends when it closes them.
  out_write.close();
  err_write.close();
  null_input.close();

  CapturedRun run;
  DWORD err_failure = ERROR_SUCCESS;
  std::thread err_reader;
  try {
    err_reader = std::thread([&]() noexcept {
      try {
        platform::name_this_thread("korvex-child-stderr");
        err_failure = drain(err_read.get(), run.err, limits.err);
      } catch (...) {
        err_failure = ERROR_NOT_ENOUGH_MEMORY;
      }
    });
  } catch (const std::system_error&) {
    return fail(win::win32_error(ERROR_NOT_ENOUGH_MEMORY));
  }
  DWORD out_failure = ERROR_SUCCESS;
  try {
    out_failure = drain(out_read.get(), run.out, limits.out);
  } catch (...) {
    out_failure = ERROR_NOT_ENOUGH_MEMORY;
  }
  // Ending the child closes its end of the other pipe, so the thread returns too.
  if (out_failure != ERROR_SUCCESS) (void)child.terminate();
  err_reader.join();
  if (out_failure != ERROR_SUCCESS) return fail(win::win32_error(out_failure));
  if (err_failure != ERROR_SUCCESS) return fail(win::win32_error(err_failure));
  auto code = child.wait();
  if (!code) return fail(code.error());
  run.exit_code = *code;
  return run;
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

}  // namespace korvex_platform::process
