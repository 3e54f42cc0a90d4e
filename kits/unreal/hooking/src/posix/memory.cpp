// The hooking library's memory on Linux: mprotect, mmap with address hints,
// and the protection of a page read from /proc/self/maps (Linux has no call
// that answers it).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "../memory.hpp"

namespace korvex_unreal::hooking::memory {
namespace {

std::uintptr_t page_size() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }

// The protection of the mapping that holds `address`, or none when unmapped.
std::optional<int> current_protection(std::uintptr_t address) {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return std::nullopt;
  std::optional<int> found;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    if (address >= start && address < end) {
      found =
          (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) | (perms[2] == 'x' ? PROT_EXEC : 0);
      break;
    }
  }
  std::fclose(maps);
  return found;
}

}  // namespace

std::optional<Protection> make_writable(void* address, std::size_t size, bool executable) {
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(address) & ~(page_size() - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(address) + size;
  const auto old = current_protection(reinterpret_cast<std::uintptr_t>(address));
  if (!old) return std::nullopt;
  const int wanted = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
  if (mprotect(reinterpret_cast<void*>(begin), end - begin, wanted) != 0) return std::nullopt;
  return Protection{static_cast<std::uint32_t>(*old)};
}

void restore(void* address, std::size_t size, Protection old) {
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(address) & ~(page_size() - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(address) + size;
  mprotect(reinterpret_cast<void*>(begin), end - begin, static_cast<int>(old.value));
}

void* allocate_near(const void* place, std::size_t size) {
  const std::uintptr_t page = page_size();
  const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(place) & ~(page - 1);
  const std::uintptr_t reach = 0x7FF00000;  // a little under 2 GB, so the whole block is within reach
  // Try below and above the address in steps, nearest first.
  for (std::uintptr_t distance = 0x10000; distance < reach; distance += 0x10000) {
    for (const int side : {-1, 1}) {
      if (side < 0 && distance > origin) continue;
      const std::uintptr_t hint = side < 0 ? origin - distance : origin + distance;
      void* block = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE | PROT_EXEC,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (block == MAP_FAILED) continue;
      const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block);
      const std::uintptr_t gap = at > origin ? at + size - origin : origin - at;
      if (gap < reach) return block;
      munmap(block, size);
    }
  }
  return nullptr;
}

void flush_instructions(void* address, std::size_t size) {
  char* begin = static_cast<char*>(address);
  __builtin___clear_cache(begin, begin + size);
}

}  // namespace korvex_unreal::hooking::memory

// ---- pages for tests and the benchmark ----

#include <fcntl.h>

#include "korvex/unreal/hooking/pages.hpp"

namespace korvex_unreal::hooking::pages {

void* allocate(std::size_t size) {
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void make_read_only(void* address, std::size_t size) { mprotect(address, size, PROT_READ); }

void* locked_page() {
  // A shared view of a file opened for reading only: mprotect refuses PROT_WRITE.
  const int file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (file < 0) return nullptr;
  void* view = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file, 0);
  close(file);
  return view == MAP_FAILED ? nullptr : view;
}

}  // namespace korvex_unreal::hooking::pages
