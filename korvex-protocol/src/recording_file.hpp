// The file calls of session recordings, one implementation per platform
// (src/posix/, src/win/). Paths are UTF-8; every failure is the operating
// system's own text for the error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_protocol::recording_file {

using Status = korvex::Result<void, std::string>;

// A file open for writing.
class OutputFile {
 public:
  // Creates a new file. Anything standing at the name already (a link among
  // them, never followed) is left alone, and the error says `exists`.
  struct CreateFailure {
    bool exists = false;
    std::string text;
  };
  static korvex::Result<OutputFile, CreateFailure> create_new(const std::string& path);

  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = CLOSED; }
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = CLOSED;
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }

  // Writes all of `bytes` at the end of what was written so far.
  Status write(std::span<const std::uint8_t> bytes);
  // Cuts the file back to `length` bytes and continues writing there.
  Status truncate(std::uint64_t length);
  // Makes what was written durable.
  Status sync();
  void close() noexcept;

 private:
  static constexpr std::intptr_t CLOSED = -1;
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = CLOSED;  // a file descriptor on POSIX, a HANDLE on Windows
};

// Moves `from` over `to` in one step, replacing `to` when it exists.
Status replace(const std::string& from, const std::string& to);

// Removes a file; a missing file is not an error.
void remove(const std::string& path) noexcept;

// The whole content of a file.
korvex::Result<std::vector<std::uint8_t>, std::string> read_all(const std::string& path);

}  // namespace korvex_protocol::recording_file
