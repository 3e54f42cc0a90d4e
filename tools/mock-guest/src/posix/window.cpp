// No test window on Linux: the program runs as with --no-window.
#include "korvex/mock_guest/window.hpp"

namespace korvex_mock_guest {

bool windows_available() { return false; }

korvex::Result<WindowHandle, std::string> create_test_window(std::string_view) {
  return korvex::Err{std::string("this system has no test window")};
}

bool pump_messages() { return false; }

}  // namespace korvex_mock_guest
