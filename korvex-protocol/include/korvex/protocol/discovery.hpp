// The discovery table: where a guest learns that a host is waiting for it.
//
// The host creates one table ("Local\Korvex_Discovery") and offers one entry
// per guest view: the game id it expects, optionally the one process it
// accepts, and the name of the channel it made. A guest finds an offered entry
// for its game id, claims it by compare-and-swap and opens the channel named
// there.
//
//   host:  auto table = Discovery::create();
//          auto index = table->register_entry("skyrim", 0, channel_name);
//   guest: auto name = Discovery::claim(names::DISCOVERY_NAME, "skyrim");
//
// Any process that can open the table can also cut it short. Every access runs
// guarded: a broken table answers Shrunk (register_entry, claim) or nothing,
// and the host's process-wide table is then dropped and made afresh.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/shm.hpp"

namespace korvex_protocol {

inline constexpr const char* DISCOVERY_ASSERT_TEXT = "assertion failed: i < MAX_GUESTS";

class Discovery {
 public:
  // Host: makes the table, writes its header and the magic last.
  static korvex::Result<Discovery, ProtocolError> create(std::string_view name = names::DISCOVERY_NAME);

  // Host: offers the first free entry; DiscoveryFull when none is free,
  // NameTooLong when the channel name would not fit its 64-byte field whole
  // (a guest could claim the entry but never open the channel), Shrunk when
  // the table was cut short.
  korvex::Result<std::uint32_t, ProtocolError> register_entry(std::string_view game_id, std::uint32_t expected_pid,
                                                              std::string_view channel_name);
  // Host: offers entry `index` again (its guest was lost).
  void set_live(std::uint32_t index);
  // Host: frees entry `index`.
  void release(std::uint32_t index);
  // Host: adds 1 to the table's heartbeat.
  void beat() noexcept;
  std::uint64_t heartbeat() const noexcept;

  // The raw table: accesses through it run inside a GuardedAccess over memory().
  DiscoveryTable& table() const noexcept { return *reinterpret_cast<DiscoveryTable*>(memory_.data()); }
  const SharedMemory& memory() const noexcept { return memory_; }
  korvex::Result<void, ProtocolError> intact() const { return memory_.intact(); }
  // A number of its own for every table this process makes: an entry offered
  // in one table is gone from the table made after it.
  std::uint64_t serial() const noexcept { return serial_; }

  // Guest: claims the first offered entry for `game_id` that this process may
  // take and answers the channel name it holds; the table is closed again
  // before returning, whatever the outcome.
  static korvex::Result<std::string, ProtocolError> claim(std::string_view discovery_name, std::string_view game_id);
  // The same over mapped bytes (`size` as the mapping reported it), for a
  // given process id; the caller guards the access.
  static korvex::Result<std::string, ProtocolError> claim_in(std::uint8_t* base, std::uint64_t size,
                                                             std::string_view name, std::string_view game_id,
                                                             std::uint32_t own_pid);

 private:
  Discovery(SharedMemory memory, std::uint64_t serial) : memory_(std::move(memory)), serial_(serial) {}
  SharedMemory memory_;
  std::uint64_t serial_ = 0;
};

// The host's process-wide table, made when the first view needs it and kept for
// the life of the process; every use holds its lock. A table that broke under
// a use (someone cut it short) is dropped: that use answers Shrunk, once, and
// the next use makes a new table (with a new serial, and no offers). A tool
// that plays the host for a while keeps one of its own under the name it is
// given, for as long as it plays.
class HostDiscovery {
 public:
  static HostDiscovery& instance();
  HostDiscovery() = default;
  explicit HostDiscovery(std::string name) : name_(std::move(name)) {}
  HostDiscovery(const HostDiscovery&) = delete;
  HostDiscovery& operator=(const HostDiscovery&) = delete;

  // Makes the table now when there is none: another host that holds the
  // name answers "already exists".
  korvex::Result<void, ProtocolError> make() {
    return with_table([](Discovery&) {});
  }
  // Runs `use` with the table under the discovery lock, creating the table
  // first when there is none; a failed creation is returned and nothing runs.
  template <class F>
  auto with_table(F&& use) -> korvex::Result<decltype(use(std::declval<Discovery&>())), ProtocolError> {
    std::lock_guard guard(lock_);
    if (!table_) {
      auto made = Discovery::create(name_);
      if (!made) return fail(made.error());
      table_.emplace(std::move(*made));
    }
    if constexpr (std::is_void_v<decltype(use(*table_))>) {
      use(*table_);
      if (auto lost = drop_if_broken(); !lost) return fail(std::move(lost).error());
      return korvex::ok();
    } else {
      auto answer = use(*table_);
      if (auto lost = drop_if_broken(); !lost) return fail(std::move(lost).error());
      return answer;
    }
  }
  // Tests and tools may use another name before the first use.
  void set_name(std::string name) {
    std::lock_guard guard(lock_);
    name_ = std::move(name);
  }

 private:
  // Shrunk (and the table gone) when the table broke.
  korvex::Result<void, ProtocolError> drop_if_broken();

  std::mutex lock_;
  std::optional<Discovery> table_;
  std::string name_{names::DISCOVERY_NAME};
};

}  // namespace korvex_protocol
