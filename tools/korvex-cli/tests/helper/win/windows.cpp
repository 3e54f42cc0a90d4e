// Windows: the test windows. "main X Y" is one visible 400x300 window at
// (X, Y); "hidden" a window never shown; "owned" a visible window owned by a
// hidden one; "equal" two visible unowned windows of one size.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

HWND make(const wchar_t* title, int x, int y, HWND owner, bool show) {
  HWND window = ::CreateWindowExW(0, L"KorvexCliTestWindow", title, WS_OVERLAPPEDWINDOW, x, y, 400, 300, owner, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr && show) ::ShowWindow(window, SW_SHOWNOACTIVATE);
  return window;
}

}  // namespace

int run_windows(int argc, char** argv) {
  WNDCLASSW kind{};
  kind.lpfnWndProc = ::DefWindowProcW;
  kind.hInstance = ::GetModuleHandleW(nullptr);
  kind.lpszClassName = L"KorvexCliTestWindow";
  if (::RegisterClassW(&kind) == 0) return 3;
  const char* what = argv[2];
  bool made = false;
  if (std::strcmp(what, "main") == 0 && argc >= 7) {
    made = make(L"korvex test window", std::atoi(argv[5]), std::atoi(argv[6]), nullptr, true) != nullptr;
  } else if (std::strcmp(what, "hidden") == 0) {
    made = make(L"hidden", 10, 10, nullptr, false) != nullptr;
  } else if (std::strcmp(what, "owned") == 0) {
    HWND owner = make(L"owner", 10, 10, nullptr, false);
    made = owner != nullptr && make(L"owned", 20, 20, owner, true) != nullptr;
  } else if (std::strcmp(what, "equal") == 0) {
    made = make(L"first", 10, 10, nullptr, true) != nullptr && make(L"second", 30, 30, nullptr, true) != nullptr;
  }
  if (!made) return 3;
  if (std::FILE* ready = std::fopen(argv[3], "wb")) std::fclose(ready);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline && !std::filesystem::exists(argv[4])) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}
