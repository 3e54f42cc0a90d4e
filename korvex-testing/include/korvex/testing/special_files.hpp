// What a test plants where a program reads or writes a file, the way a
// careless or hostile hand would: a pipe (a FIFO), a device (a private copy
// of the null device's node, so that nothing the program under test does can
// reach the system's own), a device no driver serves, whose open fails as a
// device's does where a container denies it, and a socket, whose open always
// fails. The error says why the system made none (Windows has no such names a
// test can make; a device needs the right to make one), and the test skips
// with it.
//
//   if (auto made = korvex_testing::make_device(folder / "out.korvex"); !made) GTEST_SKIP() << made.error();
//
// Each of them in turn, a pipe among them that a reader would wait on for
// good, and a call made with it that fails the test rather than hang it
// when it waits:
//
//   for (korvex_testing::Special kind : korvex_testing::EVERY_SPECIAL) {
//     auto planted = korvex_testing::plant(kind, folder / "draft.toml");
//     if (!planted) GTEST_SKIP() << planted.error();
//     EXPECT_TRUE(planted->returns_unaided([&] { result = load(folder / "draft.toml"); }));
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <utility>

#include "korvex/result.hpp"

namespace korvex_testing {

korvex::Result<void, std::string> make_pipe(const std::filesystem::path& path);
korvex::Result<void, std::string> make_device(const std::filesystem::path& path);
// A character device whose numbers no driver of this system serves: opening
// it fails ("No such device or address"), so only a look that opens nothing
// tells what it is.
korvex::Result<void, std::string> make_unopenable_device(const std::filesystem::path& path);
// A socket's name (left by a program that bound one and is gone); opening it
// fails, as above.
korvex::Result<void, std::string> make_socket(const std::filesystem::path& path);

// A FIFO that a blocking reader never gets past. Writer::held: this process
// holds its writing end open, as another program would, so a read waits for
// bytes that never come; Writer::none: nobody writes, so an open that waits
// for a writer waits for good.
class WaitingPipe {
 public:
  enum class Writer { held, none };
  static korvex::Result<WaitingPipe, std::string> make(const std::filesystem::path& path, Writer writer);

  // Runs `call` on this thread. Should it still run after `limit` (waiting on
  // the pipe), the pipe is let go (its writing end closed, a writer opened
  // and closed again until the call returns), so that the test fails instead
  // of hanging. Whether `call` returned without that. The limit only turns a
  // hang into a failure: a call that never waits returns long before it.
  bool returns_unaided(const std::function<void()>& call,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(60000));

  const std::filesystem::path& path() const { return path_; }

  WaitingPipe(WaitingPipe&& other) noexcept : path_(std::move(other.path_)), held_(std::exchange(other.held_, -1)) {}
  WaitingPipe& operator=(WaitingPipe&&) = delete;
  WaitingPipe(const WaitingPipe&) = delete;
  WaitingPipe& operator=(const WaitingPipe&) = delete;
  ~WaitingPipe();

 private:
  WaitingPipe(std::filesystem::path path, int held) : path_(std::move(path)), held_(held) {}
  std::filesystem::path path_;
  int held_ = -1;  // this process's writing end, when it holds one
};

// What a reader of plain files meets, each made by `plant`.
enum class Special : std::uint8_t {
  pipe_held_open,     // WaitingPipe::Writer::held
  pipe_nobody_opens,  // WaitingPipe::Writer::none
  device,             // make_device
  unopenable_device,  // make_unopenable_device
  socket,             // make_socket
};
inline constexpr Special EVERY_SPECIAL[] = {Special::pipe_held_open, Special::pipe_nobody_opens, Special::device,
                                            Special::unopenable_device, Special::socket};
// "a pipe held open", "a device that can't be opened", ...
std::string_view special_name(Special kind);

// What plant left at a name; a pipe's writer is held while this lives.
class Planted {
 public:
  explicit Planted(std::optional<WaitingPipe> pipe = std::nullopt) : pipe_(std::move(pipe)) {}
  // WaitingPipe::returns_unaided for a pipe; anything else is called as it is.
  bool returns_unaided(const std::function<void()>& call,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(60000));

 private:
  std::optional<WaitingPipe> pipe_;
};
korvex::Result<Planted, std::string> plant(Special kind, const std::filesystem::path& path);

}  // namespace korvex_testing
