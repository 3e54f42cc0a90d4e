// Linux has no system messages of Windows codes: the few the platform layer
// gives come in Windows' words.
#include "korvex/base/system.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace sys = korvex_base::system;

TEST(SystemPosix, TextsOfTheCodesThePlatformLayerGives) {
  EXPECT_EQ(sys::hresult_text(0x80070005), "Access is denied. (0x80070005)");
  EXPECT_EQ(sys::hresult_text(0x80070057), "The parameter is incorrect. (0x80070057)");
  EXPECT_EQ(sys::hresult_text(0x80070002), "The system cannot find the file specified. (0x80070002)");
  EXPECT_EQ(sys::hresult_text(0x80004005), "Unspecified error (0x80004005)");
  EXPECT_EQ(sys::win32_error_text(87), "The parameter is incorrect. (0x80070057)");
}

TEST(SystemPosix, TheProcessIdIsLinux) { EXPECT_EQ(sys::current_process_id(), static_cast<std::uint32_t>(::getpid())); }

}  // namespace
