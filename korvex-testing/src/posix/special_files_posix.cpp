// Linux: a pipe is a FIFO made by mkfifo, a device a character node made by
// mknod (which needs the right to make one): the null device's numbers, or a
// major number for local use that no driver of this system took. A socket's
// name is left by binding a socket there and closing it.
#include "korvex/testing/special_files.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace korvex_testing {

namespace {

korvex::Result<void, std::string> made(const std::filesystem::path& path, const char* call, int result) {
  if (result == 0) return korvex::ok();
  return korvex::Err{path.string() + ": " + call + ": " + std::strerror(errno)};
}

// The major numbers of the character devices this system's drivers serve.
std::set<unsigned> served_majors() {
  std::ifstream listed("/proc/devices");
  std::set<unsigned> majors;
  std::string line;
  bool characters = false;
  while (std::getline(listed, line)) {
    if (line.rfind("Character devices:", 0) == 0) {
      characters = true;
    } else if (line.rfind("Block devices:", 0) == 0) {
      characters = false;
    } else if (characters) {
      std::istringstream fields(line);
      unsigned major = 0;
      if (fields >> major) majors.insert(major);
    }
  }
  return majors;
}

}  // namespace

korvex::Result<void, std::string> make_pipe(const std::filesystem::path& path) {
  return made(path, "mkfifo", ::mkfifo(path.c_str(), 0600));
}

korvex::Result<void, std::string> make_device(const std::filesystem::path& path) {
  return made(path, "mknod", ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)));
}

korvex::Result<void, std::string> make_unopenable_device(const std::filesystem::path& path) {
  const std::set<unsigned> served = served_majors();
  // The numbers set aside for local and experimental use.
  for (unsigned major : {60u,  61u,  62u,  63u,  120u, 121u, 122u, 123u, 124u, 125u, 126u, 127u, 240u, 241u,
                         242u, 243u, 244u, 245u, 246u, 247u, 248u, 249u, 250u, 251u, 252u, 253u, 254u}) {
    if (served.count(major) != 0) continue;
    if (auto node = made(path, "mknod", ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(major, 7))); !node) return node;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return korvex::ok();
    ::close(fd);
    ::unlink(path.c_str());
  }
  return korvex::Err{path.string() + ": every major number for local use has a driver here"};
}

korvex::Result<void, std::string> make_socket(const std::filesystem::path& path) {
  // A socket's address holds at most 107 bytes: a longer path is reached
  // through the descriptor of its folder.
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return made(path.parent_path(), "open", -1);
  const std::string address = "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int bound = -1;
  if (fd >= 0 && address.size() < sizeof(sockaddr_un::sun_path)) {
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    std::memcpy(name.sun_path, address.c_str(), address.size() + 1);
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&name), sizeof name);
  }
  const int error = errno;
  if (fd >= 0) ::close(fd);
  ::close(folder);
  errno = error;
  return made(path, "bind", bound);
}

korvex::Result<WaitingPipe, std::string> WaitingPipe::make(const std::filesystem::path& path, Writer writer) {
  if (auto fifo = make_pipe(path); !fifo) return korvex::Err{std::move(fifo).error()};
  int held = -1;
  if (writer == Writer::held) {
    // Read and write: an open that never waits, and a writer held.
    held = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (held < 0) return korvex::Err{path.string() + ": open: " + std::strerror(errno)};
  }
  return WaitingPipe(path, held);
}

bool WaitingPipe::returns_unaided(const std::function<void()>& call, std::chrono::milliseconds limit) {
  std::mutex lock;
  std::condition_variable returned;
  bool done = false;
  bool aided = false;
  std::thread watch([&] {
    std::unique_lock hold(lock);
    if (returned.wait_for(hold, limit, [&] { return done; })) return;
    aided = true;
    // Let the call go: no writer holds the pipe any longer, and an open
    // waiting for one meets one that leaves at once.
    if (held_ >= 0) ::close(std::exchange(held_, -1));
    while (!returned.wait_for(hold, std::chrono::milliseconds(10), [&] { return done; })) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  });
  call();
  {
    const std::lock_guard hold(lock);
    done = true;
  }
  returned.notify_all();
  watch.join();
  return !aided;
}

WaitingPipe::~WaitingPipe() {
  if (held_ >= 0) ::close(held_);
}

}  // namespace korvex_testing
