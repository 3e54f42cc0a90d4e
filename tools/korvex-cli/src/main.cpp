// korvex_cli's program entry: the arguments as text from the platform layer
// (UTF-16 on Windows), then the frame. An argument that isn't valid text is
// refused with its position.
#include <iostream>

#include "korvex/cli/frame.hpp"
#include "korvex/platform/processes/program.hpp"

int main(int argc, char** argv) {
  korvex_platform::binary_standard_streams();
  auto args = korvex_platform::program_arguments(argc, argv);
  if (!args) {
    std::cerr << "error: " << korvex_platform::bad_argument_text(args.error()) << "\n";
    return 1;
  }
  return korvex_cli::cli_main(*args, std::cout, std::cerr);
}
