// Windows has real shared GPU objects; the helper plays no stand-in guest there.
#include <cstdio>

int run_gpu_guest(const char*, const char*) {
  std::fprintf(stderr, "the gpu mode is the Linux stand-in's\n");
  return 64;
}
