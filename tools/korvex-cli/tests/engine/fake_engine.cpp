// A stand-in for the engine's command line, for the release tests: the import
// run (--import) and the smoke test's session run (--log-file L ... --
// --scenario=...). KORVEX_FAKE_ENGINE chooses how it behaves:
//   pass (or unset)  the session logs both lines and exits 0
//   exit1            the same log, exit code 1
//   nocore           only the game's line, exit 0
//   nolog            writes no log, exit 0
//   hang             logs the core line, then runs until it is ended
//   import-fails     the import run exits with 3
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* chosen = std::getenv("KORVEX_FAKE_ENGINE");
  const std::string mode = chosen ? chosen : "pass";
  bool import = false;
  std::string log;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--import") import = true;
    if (args[i] == "--log-file" && i + 1 < args.size()) log = args[i + 1];
  }
  if (import) return mode == "import-fails" ? 3 : 0;
  if (log.empty()) return 2;
  if (mode != "nolog") {
    std::ofstream file(log, std::ios::binary);
    if (mode != "nocore") file << "[korvex] waiting for fake (the test guest)\n";
    file.flush();
    if (mode == "hang") {
      while (true) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    file << "Fake Game: showing the cube\n";
  }
  return mode == "exit1" ? 1 : 0;
}
