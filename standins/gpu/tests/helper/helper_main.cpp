// The stand-in tests' second process.
//   gpu <base> <stop file> plays a guest sharing a picture and a fence
#include <cstring>

int run_gpu_guest(const char* base, const char* stop_file);

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "gpu") == 0) return run_gpu_guest(argv[2], argv[3]);
  return 64;
}
