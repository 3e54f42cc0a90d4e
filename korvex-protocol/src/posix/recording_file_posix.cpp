// Linux: the recording's files: written, truncated, synced and replaced
// through file descriptors, and read whole.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "../recording_file.hpp"
#include "korvex/base/system.hpp"

namespace korvex_protocol::recording_file {

namespace {

korvex::Err<std::string> os_error(int code) { return korvex::Err<std::string>{korvex_base::system::errno_text(code)}; }

}  // namespace

// O_EXCL makes the open fail when the name is taken, even by a dangling link. That one case is
// reported as exists, so that Recorder::create can move on to another name.
korvex::Result<OutputFile, OutputFile::CreateFailure> OutputFile::create_new(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    return korvex::Err{CreateFailure{error == EEXIST, korvex_base::system::errno_text(error)}};
  }
  return OutputFile(fd);
}

// One call may take fewer bytes than asked: of 100 bytes, 60 may go first and the next pass offers
// the other 40. After an error the bytes already taken stay in the file, so the caller has to cut
// them off with truncate.
Status OutputFile::write(std::span<const std::uint8_t> bytes) {
  const int fd = static_cast<int>(handle_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return os_error(EIO);
    done += static_cast<std::size_t>(n);
  }
  return korvex::ok();
}

Status OutputFile::truncate(std::uint64_t length) {
  const int fd = static_cast<int>(handle_);
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) return os_error(errno);
  // ftruncate leaves the file offset alone: after a cut from 150 to 100 bytes the next write would
  // still land at 150 and leave a gap of zeros.
  if (::lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0) return os_error(errno);
  return korvex::ok();
}

Status OutputFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return os_error(errno);
  return korvex::ok();
}

void OutputFile::close() noexcept {
  if (handle_ == CLOSED) return;
  ::close(static_cast<int>(handle_));
  handle_ = CLOSED;
}

Status replace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
  return korvex::ok();
}

void remove(const std::string& path) noexcept { ::unlink(path.c_str()); }

korvex::Result<std::vector<std::uint8_t>, std::string> read_all(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  int error = 0;
  try {
    // The size is only a hint for the reservation. The loop below reads until read returns 0, so a
    // file whose size changes meanwhile is still read to its end.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      if (n == 0) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    // Caught here so that the descriptor is still closed below.
    error = ENOMEM;
  }
  ::close(fd);
  if (error != 0) return os_error(error);
  return bytes;
}

}  // namespace korvex_protocol::recording_file
