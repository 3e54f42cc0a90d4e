// mock_guest as a real process on Windows. Where no Direct3D 12 device can be
// made (wine without a GPU, a machine without one) it must stop at once with
// its GPU stop line and exit code 101; with a device it opens its window,
// starts its renderer and draws its frames, as far as the system shares its
// layer textures by name (wine makes no named shared handles: there it stops
// at that call, which only a real Windows machine runs).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/base/system.hpp"
#include "korvex/testing/required.hpp"

namespace {

struct ProgramRun {
  DWORD exit_code = 0;
  bool ended = false;
  std::string out;
  std::string err;
};

std::string read_file(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  ::CloseHandle(file);
  return text;
}

HANDLE inheritable_file(const std::wstring& path) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Runs the program with `arguments` and standard output and error in files;
// a run longer than `limit_ms` is ended and reported as not ended.
ProgramRun run_mock_guest(const std::wstring& arguments, DWORD limit_ms) {
  wchar_t folder[MAX_PATH];
  ::GetTempPathW(MAX_PATH, folder);
  const std::wstring tag = std::to_wstring(korvex_base::system::current_process_id());
  const std::wstring out_path = std::wstring(folder) + L"mock_guest_out_" + tag + L".txt";
  const std::wstring err_path = std::wstring(folder) + L"mock_guest_err_" + tag + L".txt";
  HANDLE out = inheritable_file(out_path);
  HANDLE err = inheritable_file(err_path);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::string program = MOCK_GUEST_PROGRAM;
  std::wstring command = L"\"" + std::wstring(program.begin(), program.end()) + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  ProgramRun run;
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    ::CloseHandle(out);
    ::CloseHandle(err);
    ADD_FAILURE() << "cannot start " << program << " (" << ::GetLastError() << ")";
    return run;
  }
  run.ended = ::WaitForSingleObject(process.hProcess, limit_ms) == WAIT_OBJECT_0;
  if (!run.ended) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  ::GetExitCodeProcess(process.hProcess, &run.exit_code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(out);
  ::CloseHandle(err);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  ::DeleteFileW(out_path.c_str());
  ::DeleteFileW(err_path.c_str());
  return run;
}

constexpr std::string_view SHARING_STOP = "create shared textures: ";

bool starts_with_one_of(const std::string& text, const std::vector<std::string>& prefixes) {
  for (const auto& prefix : prefixes) {
    if (text.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(MockGuestProgram, WithoutADeviceStopsWithTheGpuLineAndCode101) {
  const ProgramRun run = run_mock_guest(L"--standalone --no-window --frames 1", 60000);
  ASSERT_TRUE(run.ended) << "mock_guest did not end within a minute";
  EXPECT_NE(run.out.find("[mock-guest] standalone: rendering without Korvex"), std::string::npos) << run.out;
  if (run.exit_code == 0) {
    // This machine has a GPU: the frame was drawn and published.
    EXPECT_NE(run.out.find("[mock-guest] published 1 frames; done"), std::string::npos) << run.out;
    return;
  }
  EXPECT_EQ(run.exit_code, 101u) << run.err;
  // A device without named shared handles: the test below says so.
  if (run.err.rfind(SHARING_STOP, 0) == 0) return;
  EXPECT_TRUE(
      starts_with_one_of(run.err, {"find the GPU Korvex asked for: ", "create D3D12 device: ", "create renderer: "}))
      << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  EXPECT_EQ(run.out.find("published"), std::string::npos) << run.out;
}

TEST(MockGuestProgram, StandaloneOpensItsWindowAndDrawsThreeFrames) {
  const ProgramRun run = run_mock_guest(L"--standalone --frames 3", 120000);
  ASSERT_TRUE(run.ended) << "mock_guest did not end within two minutes";
  EXPECT_NE(run.out.find("[mock-guest] window handle 0x"), std::string::npos) << run.out;
  if (run.exit_code == 0) {
    EXPECT_NE(run.out.find("[mock-guest] layer textures 1280x720, generation 1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[mock-guest] published 3 frames; done"), std::string::npos) << run.out;
    return;
  }
  ASSERT_EQ(run.exit_code, 101u) << run.err;
  if (run.err.rfind(SHARING_STOP, 0) != 0) {
    KORVEX_SKIP_OUTSIDE_CI(
        korvex_testing::missing_line("mock_guest found no GPU to draw on: " + run.err, korvex_testing::GPU_TESTS_NEED));
  }
  // Everything before the shared textures ran: the adapter, the device and the
  // renderer (root signature, both shaders, pipeline, the cube's buffers).
  EXPECT_NE(run.out.find("[mock-guest] connected to Korvex as `fake.cube`, rendering on "), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("published"), std::string::npos) << run.out;
  // The first shared texture's name is the layer's colour texture of buffer 0.
  const std::string first = std::string(SHARING_STOP) + "Local\\Korvex_";
  EXPECT_EQ(run.err.rfind(first, 0), 0u) << run.err;
  EXPECT_NE(run.err.find("_L0_g1_c0: "), std::string::npos) << run.err;
  GTEST_SKIP() << "this system makes no named shared handles (CreateSharedHandle): " << run.err;
}

}  // namespace
