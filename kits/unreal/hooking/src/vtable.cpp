// Method-table entries replaced in place, with the page's protection lifted
// for the write and put back after it.
#include "korvex/unreal/hooking/vtable.hpp"

#include <atomic>
#include <string>

#include "korvex/unreal/hooking/log_line.hpp"
#include "memory.hpp"

namespace korvex_unreal::hooking {

void patch_vtable_entry(void** table, std::size_t slot, void* replacement, std::atomic<void*>& previous,
                        std::string_view name) {
  void** entry = table + slot;
  std::atomic_ref<void*> shared(*entry);
  if (shared.load() == replacement) return;
  const auto protection = memory::make_writable(entry, sizeof(void*), false);
  if (!protection) {
    log_line(std::string("hooks: could not unprotect ") + std::string(name));
    return;
  }
  previous.store(shared.load());
  shared.store(replacement);
  memory::restore(entry, sizeof(void*), *protection);
  log_line(std::string("hooks: ") + std::string(name) + " (vtable entry " + std::to_string(slot) + ")");
}

}  // namespace korvex_unreal::hooking
