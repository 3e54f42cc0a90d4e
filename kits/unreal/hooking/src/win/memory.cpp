// The hooking library's memory on Windows: VirtualProtect, VirtualQuery and
// VirtualAlloc at addresses place the target, FlushInstructionCache.
#include <windows.h>

#include "../memory.hpp"

namespace korvex_unreal::hooking::memory {

// Lifts and restores page protection, claims executable memory close to a given address, and
// supplies pages for tests. make_writable returns the protection VirtualProtect reports, which the
// caller hands to restore after its write. allocate_near probes outward from its address until a
// free place takes the block. No state is kept between calls.
std::optional<Protection> make_writable(void* address, std::size_t size, bool executable) {
  DWORD old = 0;
  if (!VirtualProtect(address, size, executable ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE, &old)) return std::nullopt;
  return Protection{old};
}

void restore(void* address, std::size_t size, Protection old) {
  DWORD ignored = 0;
  VirtualProtect(address, size, old.value, &ignored);
}

void* allocate_near(const void* place, std::size_t size) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::uintptr_t granularity = info.dwAllocationGranularity;
  // Rounded down to the granularity, a power of two, so that each probe is an address VirtualAlloc
  // can reserve exactly. With 0x10000, 0x140001000 gives 0x140000000, and the first probes are
  // 0x13FFF0000 and 0x140010000.
  const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(place) & ~(granularity - 1);
  // 1 MB short of 2 GB, which leaves room for the rounding of the origin and for the block's own
  // size.
  const std::uintptr_t reach = 0x7FF00000;
  const std::uintptr_t lowest = reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress);
  const std::uintptr_t highest = reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress);
  for (std::uintptr_t distance = granularity; distance < reach; distance += granularity) {
    for (const int side : {-1, 1}) {
      // Keeps the subtraction below from wrapping under zero and skips addresses beneath the
      // lowest usable one.
      if (side < 0 && distance + lowest > origin) continue;
      const std::uintptr_t at = side < 0 ? origin - distance : origin + distance;
      if (at + size > highest) continue;
      MEMORY_BASIC_INFORMATION region;
      if (!VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) || region.State != MEM_FREE) continue;
      // The free region may be smaller than the block; VirtualAlloc then returns null and the
      // search goes on.
      if (void* block =
              VirtualAlloc(reinterpret_cast<void*>(at), size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE)) {
        return block;
      }
    }
  }
  return nullptr;
}

void flush_instructions(void* address, std::size_t size) { FlushInstructionCache(GetCurrentProcess(), address, size); }

}  // namespace korvex_unreal::hooking::memory

// ---- pages for tests and the benchmark ----

#include "korvex/unreal/hooking/pages.hpp"

namespace korvex_unreal::hooking::pages {

void* allocate(std::size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void make_read_only(void* address, std::size_t size) {
  DWORD old = 0;
  VirtualProtect(address, size, PAGE_READONLY, &old);
}

void* locked_page() {
  // A read-only view of the program's own file: VirtualProtect refuses PAGE_READWRITE.
  wchar_t path[1024];
  const DWORD length = GetModuleFileNameW(nullptr, path, 1024);
  // A path that doesn't fit is cut and reported as 1024, the buffer's size.
  if (length == 0 || length >= 1024) return nullptr;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  // The section keeps the file open, and later the view keeps the section, so both handles can be
  // closed early.
  CloseHandle(file);
  if (!section) return nullptr;
  void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 4096);
  CloseHandle(section);
  return view;
}

}  // namespace korvex_unreal::hooking::pages
