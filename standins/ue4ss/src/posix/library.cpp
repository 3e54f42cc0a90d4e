// Mod libraries on Linux, through dlopen.
#include "library.hpp"

#include <dlfcn.h>

namespace ue4ss_standin {

// Opens mod libraries with all symbols bound at once, so an unresolved one fails here, not
// mid-script; `problem` changes only on failure.
void* open_library(const std::string& path, std::string& problem) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) problem = dlerror();
  return library;
}

void* library_function(void* library, const char* name) { return dlsym(library, name); }

void close_library(void* library) { dlclose(library); }

}  // namespace ue4ss_standin
