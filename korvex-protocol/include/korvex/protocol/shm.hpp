// SharedMemory: one named shared-memory mapping, made or opened by this process.
//
// The host and every guest meet only through named mappings in the local
// namespace ("Local\..." names). On Windows a mapping is a file mapping backed
// by the paging file; on Linux it is a POSIX shared-memory object named by
// names::posix_object_name and made to behave the same way:
//   - creating a mapping whose name exists fails with AlreadyExists and leaves
//     the existing object untouched;
//   - an opened mapping's size is the object's size taken up to whole 4096-byte
//     pages, so readers check sizes with "at least";
//   - a mapping whose creator has died does not block the next creator. The
//     creator holds an exclusive flock() on the object for the mapping's life
//     (the kernel drops it when the process dies, however it dies); a create
//     that finds the name taken probes that lock and, when nobody holds it,
//     unlinks the orphan and creates afresh. Creates serialise on a small lock
//     object ("/korvex.create-lock") so that a probe never sees an object that
//     another creator has made but not yet locked.
//   - only the creator unlinks the name, when it closes the mapping.
//   - the other side can cut a POSIX object short while it is mapped; reading
//     the lost pages would end the process (SIGBUS). Accesses to a peer's
//     bytes therefore run inside a GuardedAccess (guarded_access.hpp), which
//     puts zero-filled pages in the mapping's place and marks it broken: from
//     then on broken() answers true and the view stays readable (and
//     unmappable) until close(). Windows sections cannot shrink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "korvex/protocol/error.hpp"
#include "korvex/result.hpp"

namespace korvex_protocol {

inline constexpr std::uint64_t PAGE_SIZE = 4096;

class SharedMemory {
 public:
  // Makes a new zero-filled object of `size` bytes and maps all of it.
  static korvex::Result<SharedMemory, ProtocolError> create(std::string_view name, std::uint64_t size);
  // Opens an existing object with full access and maps all of it; size() is
  // then the object's size in whole pages (0 when it cannot be determined).
  static korvex::Result<SharedMemory, ProtocolError> open(std::string_view name);

  SharedMemory() = default;
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory() { close(); }

  // Unmaps the view and releases the object; each step runs even when the
  // other fails. Safe to call more than once.
  void close() noexcept;

  const std::string& name() const noexcept { return name_; }
  std::uint8_t* data() const noexcept { return view_; }
  std::uint64_t size() const noexcept { return size_; }
  bool is_open() const noexcept { return view_ != nullptr || handle_ != NO_HANDLE; }
  // Whether the other side cut the mapping short under a guarded access: the
  // view then holds zeros, not the peer's bytes.
  bool broken() const noexcept { return broken_; }
  // Ok while intact; Shrunk (with the name) once broken.
  korvex::Result<void, ProtocolError> intact() const;
  // Noted by the guard that saw the break (a view's state, not its contents).
  void mark_broken() const noexcept { broken_ = true; }

 private:
  static constexpr std::intptr_t NO_HANDLE = -1;
  // Maps `size` bytes of the object (0: all of it) and takes ownership of the
  // handle; on failure the handle is closed.
  static korvex::Result<SharedMemory, ProtocolError> map(std::intptr_t handle, std::string_view name,
                                                         std::uint64_t size, bool creator);
  SharedMemory(std::string name, std::intptr_t handle, std::uint8_t* view, std::uint64_t size, bool creator)
      : name_(std::move(name)), handle_(handle), view_(view), size_(size), creator_(creator) {}

  std::string name_;
  std::intptr_t handle_ = NO_HANDLE;  // a HANDLE on Windows, a file descriptor on POSIX
  std::uint8_t* view_ = nullptr;
  std::uint64_t size_ = 0;
  bool creator_ = false;
  mutable bool broken_ = false;
};

// Pages needed for `size` bytes, in bytes; 0 when that does not fit 64 bits.
constexpr std::uint64_t round_up_to_pages(std::uint64_t size) noexcept {
  if (size > UINT64_MAX - (PAGE_SIZE - 1)) return 0;
  return (size + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
}

}  // namespace korvex_protocol
