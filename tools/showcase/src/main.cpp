// showcase: the engine stand-in hosts the test guest and saves what it shows.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "korvex/showcase/showcase.hpp"

// Fills the default options with paths fixed when the program is built and returns the exit code
// of showcase_main; an exception that gets this far becomes one error line and exit code 1.
int main(int argc, char** argv) {
  try {
    korvex_showcase::ShowcaseOptions defaults;
    defaults.library = KORVEX_GODOT_LIBRARY;
    defaults.guest = MOCK_GUEST_PROGRAM;
    defaults.out = SHOWCASE_OUT;
    defaults.addons = SHOWCASE_ADDONS;
    defaults.scenario = SHOWCASE_SCENARIO;
    defaults.demo_world = DEMO_WORLD_PROGRAM;
    // Leaves out the program's name; with argc 0 there is none to skip.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return korvex_showcase::showcase_main(args, defaults);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
  } catch (...) {
    std::cerr << "error: unexpected failure\n";
  }
  return 1;
}
