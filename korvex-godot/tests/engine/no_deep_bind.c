/* Loaded into the engine ahead of the sanitizer's runtime when the extension
 * the engine tests run carries AddressSanitizer: the engine opens extension
 * libraries with RTLD_DEEPBIND, which that runtime refuses, so every dlopen
 * passes on here without it. Built without the sanitizers, for the tests
 * only. */
#define _GNU_SOURCE
#include <dlfcn.h>

void* dlopen(const char* file, int mode) {
  static void* (*next)(const char*, int);
  if (!next) next = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  return next(file, mode & ~RTLD_DEEPBIND);
}
