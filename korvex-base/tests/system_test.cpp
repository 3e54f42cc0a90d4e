/*
 * Checks how error codes become text: the fixed-width hexadecimal form, the step from Win32 errors
 * to HRESULTs, the joining of message and code, and the system's own messages. Where the words
 * depend on the system, library calls are compared with each other instead of with a fixed text.
 */
#include "korvex/base/system.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

namespace sys = korvex_base::system;

TEST(System, HexCode) {
  EXPECT_EQ(sys::hex_code(0x80070005), "0x80070005");
  EXPECT_EQ(sys::hex_code(0), "0x00000000");
  EXPECT_EQ(sys::hex_code(0xabc), "0x00000ABC");
}

TEST(System, HresultOfAWin32Error) {
  // Checked at compile time, so the function must also stay usable in constant expressions.
  static_assert(sys::hresult_from_win32(5) == 0x80070005);
  static_assert(sys::hresult_from_win32(0) == 0);
  static_assert(sys::hresult_from_win32(0x80004005) == 0x80004005);  // already an HRESULT
  // Only the low sixteen bits survive: 0x12345 keeps 0x2345 under the 0x80070000 prefix.
  static_assert(sys::hresult_from_win32(0x12345) == 0x80072345);
}

TEST(System, MessageWithItsCode) {
  EXPECT_EQ(sys::with_code("Access is denied.\r\n", 0x80070005), "Access is denied. (0x80070005)");
  // A message of nothing but white space counts as none, so the code stands without parentheses.
  EXPECT_EQ(sys::with_code(" \t\r\n", 0x80004005), "0x80004005");
  EXPECT_EQ(sys::with_code("", 0x1234), "0x00001234");
}

TEST(System, TheSystemsMessageAsTheSystemShowsErrors) {
  const std::string message = sys::system_message(0x80070005);
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(sys::hresult_text(0x80070005), sys::error_text(message, 0x80070005));
  EXPECT_EQ(sys::win32_error_text(5), sys::hresult_text(0x80070005));
  EXPECT_EQ(sys::win32_error_text(0), sys::hresult_text(0));
}

TEST(System, CodesWithoutAMessageAreTheCodeAlone) {
  // An unknown code gives an empty message, and the text built on it falls back to the code.
  EXPECT_EQ(sys::system_message(0xA0B0C0D0), "");
  EXPECT_EQ(sys::hresult_text(0xA0B0C0D0), "0xA0B0C0D0");
  EXPECT_EQ(sys::error_text(" \r\n", 0x80004005), "0x80004005");
}

TEST(System, ErrnoText) {
  EXPECT_EQ(sys::errno_text(ENOENT), "No such file or directory");
  EXPECT_FALSE(sys::errno_text(EACCES).empty());
}

TEST(System, ProcessIdIsStable) {
  EXPECT_NE(sys::current_process_id(), 0u);
  EXPECT_EQ(sys::current_process_id(), sys::current_process_id());
}

}  // namespace
