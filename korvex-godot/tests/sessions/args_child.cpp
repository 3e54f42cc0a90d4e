// The sessions tests' child program. "args_child <file> <args...>" writes each
// argument it was given, each ended by a NUL byte, to <file> (whole, through
// a temporary name, so a reader never meets half of it); "args_child --wait"
// waits until it is ended.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string first = argv[1];
  if (first == "--wait") {
    for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  }
  std::string temporary = first + ".part";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!out) return 3;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    std::fwrite(arg.data(), 1, arg.size(), out);
    std::fputc('\0', out);
  }
  std::fclose(out);
  return std::rename(temporary.c_str(), first.c_str()) == 0 ? 0 : 4;
}
