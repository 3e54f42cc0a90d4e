// The file name (without folder) of the module that holds an address: "?"
// when none does. One implementation per platform.
#pragma once

#include <string>

namespace korvex_unreal::present {
std::string module_file_name(const void* address);
}
