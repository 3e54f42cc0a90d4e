// korvex-build's entry: the arguments after the program's name to run().
#include <iostream>
#include <string>
#include <vector>

#include "korvex/build/build_tool.hpp"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return korvex_build::run(args, std::cout, std::cerr);
  } catch (...) {
    std::cerr << "korvex-build: out of memory\n";
    return 101;
  }
}
