// The file name this system gives a shared library of ours, as the build
// names the guest SDK's.
#include <gtest/gtest.h>

#include "korvex/platform/processes/module.hpp"

namespace {

TEST(LibraryFileName, TheSystemsFormOfTheName) {
#ifdef _WIN32
  EXPECT_EQ(korvex_platform::module::library_file_name("korvex_guest_c"), "korvex_guest_c.dll");
#else
  EXPECT_EQ(korvex_platform::module::library_file_name("korvex_guest_c"), "libkorvex_guest_c.so");
#endif
}

}  // namespace
