// Loading a mod library and finding its entries: dlopen on Linux,
// LoadLibraryW on Windows (src/posix/, src/win/).
#pragma once

#include <string>

namespace ue4ss_standin {

void* open_library(const std::string& path, std::string& problem);
void* library_function(void* library, const char* name);
void close_library(void* library);

}  // namespace ue4ss_standin
