// The SDK sample's program: its arguments handed to the sample, an escaped
// exception printed and turned into a failure.
#include <exception>
#include <iostream>
#include <string>
#include <vector>
#include "korvex/demo_world/sample.hpp"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return korvex_demo_world::run_sample(args);
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
  } catch (...) {
    std::cerr << "unexpected failure\n";
  }
  return 1;
}
