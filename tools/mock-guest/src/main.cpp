// The test guest's program: its arguments handed to the guest, an escaped
// exception printed and turned into a failure.
#include <exception>
#include <iostream>
#include <string>
#include <vector>
#include "korvex/mock_guest/run.hpp"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return korvex_mock_guest::run_mock_guest(args);
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
  } catch (...) {
    std::cerr << "unexpected failure\n";
  }
  return korvex_mock_guest::EXIT_STOPPED;
}
