// The test window on Windows: a small window with two lines of text. Closing
// it posts a quit message, which the frame loop takes as the end.
#include <windows.h>

#include <string>
#include "korvex/base/system.hpp"
#include "korvex/base/wide.hpp"
#include "korvex/mock_guest/window.hpp"

namespace korvex_mock_guest {
namespace {

// Registration and CreateWindowExW must use the same class name, as the name is what ties the new
// window to test_window_proc.
constexpr wchar_t CLASS_NAME[] = L"KorvexMockGuest";
constexpr COLORREF BACKGROUND = RGB(24, 36, 48);
constexpr COLORREF TEXT_COLOUR = RGB(224, 224, 224);
constexpr std::string_view LINE_1 = "Korvex mock-guest: a stand-in for a real game.";
constexpr std::string_view LINE_2 = "Its picture goes to Korvex through shared GPU textures.";
constexpr int WINDOW_WIDTH = 520;
constexpr int WINDOW_HEIGHT = 140;

// Draws one line with its top left corner at x, y in client pixels. TextOutW takes a count of
// UTF-16 units, so the length has to come from the converted string and not from the UTF-8 text,
// which can differ in length.
void paint_line(HDC dc, int x, int y, std::string_view text) {
  std::wstring line = korvex_base::utf16::to_wide(text);
  TextOutW(dc, x, y, line.c_str(), static_cast<int>(line.size()));
}

// Closing the window reaches DefWindowProcW first, whose default for WM_CLOSE destroys the window;
// that sends WM_DESTROY, and the quit message posted there makes pump_messages return true.
LRESULT CALLBACK test_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint also marks the window as painted; without the BeginPaint and EndPaint pair
      // Windows would keep sending WM_PAINT.
      HDC dc = BeginPaint(window, &paint);
      SetTextColor(dc, TEXT_COLOUR);
      // The default opaque mode would fill a box in the device context's background colour behind
      // the letters, hiding the class brush.
      SetBkMode(dc, TRANSPARENT);
      paint_line(dc, 14, 14, LINE_1);
      paint_line(dc, 14, 36, LINE_2);
      EndPaint(window, &paint);
      return 0;
    }
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

bool windows_available() { return true; }

// Messages are queued for the thread that creates the window, so pump_messages has to run on the
// thread that called this.
korvex::Result<WindowHandle, std::string> create_test_window(std::string_view title) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  if (module == nullptr) return korvex::Err{korvex_base::system::hresult_text(GetLastError())};
  HCURSOR cursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  if (cursor == nullptr) return korvex::Err{korvex_base::system::hresult_text(GetLastError())};
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = test_window_proc;
  window_class.hInstance = module;
  window_class.hCursor = cursor;
  window_class.hbrBackground = CreateSolidBrush(BACKGROUND);
  window_class.lpszClassName = CLASS_NAME;
  RegisterClassW(&window_class);  // a second registration fails harmlessly
  std::wstring wide_title = korvex_base::utf16::to_wide(title);
  // Width and height are those of the whole window with its title bar and borders, so the area for
  // text is smaller than 520 x 140.
  HWND window = CreateWindowExW(0, CLASS_NAME, wide_title.c_str(), WS_VISIBLE | WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, WINDOW_WIDTH, WINDOW_HEIGHT, nullptr, nullptr, module, nullptr);
  if (window == nullptr) return korvex::Err{korvex_base::system::hresult_text(GetLastError())};
  return korvex::Ok{static_cast<WindowHandle>(window)};
}

// Empties the calling thread's queue without waiting, so it can run once per frame. True means
// quit: messages behind WM_QUIT stay queued, and since PM_REMOVE has taken WM_QUIT out, a later
// call does not report it again.
bool pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) return true;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return false;
}

}  // namespace korvex_mock_guest
