// The test guest's own window, so that a person sees that a test game runs.
// Windows only: elsewhere the program runs as with --no-window.
#pragma once
#include <string>
#include <string_view>
#include "korvex/result.hpp"

namespace korvex_mock_guest {

// Whether this system has the test window.
bool windows_available();

// The window's handle (an HWND on Windows).
using WindowHandle = void*;

korvex::Result<WindowHandle, std::string> create_test_window(std::string_view title);

// Takes and dispatches every waiting message of this thread; answers true
// when a quit message was taken.
bool pump_messages();

}  // namespace korvex_mock_guest
