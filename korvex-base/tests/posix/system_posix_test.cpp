// Linux has no system messages of Windows codes: the few the platform layer
// gives without a text of their own come in the C library's words, and no
// error is shown with a Windows code, which means nothing here.
#include "korvex/base/system.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

namespace sys = korvex_base::system;

TEST(SystemPosix, TextsOfTheCodesThePlatformLayerGives) {
  struct Case {
    std::uint32_t code;
    std::string text;
  };
  const Case cases[] = {
      {0x80070005, sys::errno_text(EACCES)},
      {0x80070057, sys::errno_text(EINVAL)},
      {0x80070002, sys::errno_text(ENOENT)},
      {0x80004005, "Unspecified error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys::hresult_text(c.code), c.text) << sys::hex_code(c.code);
    EXPECT_EQ(sys::hresult_text(c.code).find("0x"), std::string::npos) << sys::hex_code(c.code);
  }
  EXPECT_EQ(sys::win32_error_text(87), sys::errno_text(EINVAL));
}

TEST(SystemPosix, AnErrorIsShownInTheSystemsWordsAlone) {
  EXPECT_EQ(sys::error_text("No such process", 0x80070057), "No such process");
  EXPECT_EQ(sys::error_text("Permission denied\n", 0x80070005), "Permission denied");
  EXPECT_EQ(sys::error_text("", 0xFFFFFFFF), "0xFFFFFFFF");
}

TEST(SystemPosix, TheProcessIdIsLinux) { EXPECT_EQ(sys::current_process_id(), static_cast<std::uint32_t>(::getpid())); }

}  // namespace
