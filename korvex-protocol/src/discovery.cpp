// The discovery table: the host's offers and the guest's claim, each access
// guarded against a table cut short under it.
#include "korvex/protocol/discovery.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korvex/base/system.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/mapping_check.hpp"
#include "korvex/protocol/shared_word.hpp"

namespace korvex_protocol {
namespace {

// Runs a shared table through which a host offers channels and a guest picks up the one meant for
// it. Registering fills a free entry and marks it Offered; claiming opens the table by name, looks
// for an offered entry with the right game id and pid, moves it to Claimed and returns its channel
// name. The entry's state word carries the handover: the other fields are filled in before it
// turns Offered, and a claimant reads them only after seeing that state.
constexpr MappingShape DISCOVERY_SHAPE{DISCOVERY_MAGIC, DISCOVERY_SIZE, DISCOVERY_SIZE};

// Flushes before aborting, because abort need not write out buffered output.
[[noreturn]] void broken_invariant() {
  std::fputs(DISCOVERY_ASSERT_TEXT, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

constexpr std::uint32_t st(EntryState s) { return static_cast<std::uint32_t>(s); }

std::atomic<std::uint64_t> tables_made{0};

}  // namespace

korvex::Result<Discovery, ProtocolError> Discovery::create(std::string_view name) {
  auto memory = SharedMemory::create(name, DISCOVERY_SIZE);
  if (!memory) return fail(memory.error());
  auto made = guarded(*memory, [&] {
    auto& table = *reinterpret_cast<DiscoveryTable*>(memory->data());
    table.header.common.version = PROTOCOL_VERSION;
    table.header.common.layout_tag = LAYOUT_TAG;
    table.header.creator_pid = korvex_base::system::current_process_id();
    table.header.capacity = MAX_GUESTS;
    shared::store(table.header.common.magic, DISCOVERY_MAGIC);
  });
  if (!made) return fail(made.error());
  // fetch_add returns the count before the addition, so the first table made in this process gets
  // 1 and the second 2.
  return Discovery(std::move(*memory), tables_made.fetch_add(1) + 1);
}

korvex::Result<std::uint32_t, ProtocolError> Discovery::register_entry(std::string_view game_id,
                                                                       std::uint32_t expected_pid,
                                                                       std::string_view channel_name) {
  // A name that fills the field exactly is accepted; a longer one is refused before any entry is
  // touched.
  if (channel_name.size() > sizeof(DiscoveryEntry::channel_name)) {
    return fail(protocol_error::NameTooLong{std::string(channel_name), sizeof(DiscoveryEntry::channel_name)});
  }
  auto offered = guarded(memory_, [&]() -> std::optional<std::uint32_t> {
    DiscoveryTable& t = table();
    for (std::uint32_t i = 0; i < MAX_GUESTS; ++i) {
      DiscoveryEntry& entry = t.entries[i];
      if (shared::load(entry.state) != st(EntryState::Free)) continue;
      shared::store(entry.expected_pid, expected_pid, std::memory_order_relaxed);
      shared::store(entry.claimant_pid, 0u, std::memory_order_relaxed);
      names::write_fixed(entry.game_id, game_id);
      names::write_fixed(entry.channel_name, channel_name);
      // Publishes the entry, so it must stay after the field writes; the relaxed stores above rely
      // on this one for their order.
      shared::store(entry.state, st(EntryState::Offered));
      return i;
    }
    return std::nullopt;
  });
  if (!offered) return fail(offered.error());
  // The outer result fails when the mapping broke; an empty optional inside it means that no entry
  // was Free.
  if (!*offered) return fail(protocol_error::DiscoveryFull{});
  return **offered;
}

void Discovery::set_live(std::uint32_t index) {
  if (index >= MAX_GUESTS) broken_invariant();
  run_guarded(memory_, [&] { shared::store(table().entries[index].state, st(EntryState::Offered)); });
}

// Takes an index handed out by register_entry; one past the table aborts instead of writing
// outside the entries.
void Discovery::release(std::uint32_t index) {
  if (index >= MAX_GUESTS) broken_invariant();
  run_guarded(memory_, [&] { shared::store(table().entries[index].state, st(EntryState::Free)); });
}

void Discovery::beat() noexcept {
  run_guarded(memory_, [&] { shared::fetch_add(table().header.host_heartbeat, std::uint64_t{1}); });
}

std::uint64_t Discovery::heartbeat() const noexcept {
  return guarded_or(memory_, std::uint64_t{0}, [&] { return shared::load(table().header.host_heartbeat); });
}

korvex::Result<std::string, ProtocolError> Discovery::claim(std::string_view discovery_name, std::string_view game_id) {
  auto memory = SharedMemory::open(discovery_name);
  if (!memory) return fail(memory.error());
  auto claimed = guarded(*memory, [&] {
    return claim_in(memory->data(), memory->size(), discovery_name, game_id, korvex_base::system::current_process_id());
  });
  if (!claimed) return fail(claimed.error());
  return std::move(*claimed);
  // the mapping closes as `memory` goes out of scope
}

korvex::Result<std::string, ProtocolError> Discovery::claim_in(std::uint8_t* base, std::uint64_t size,
                                                               std::string_view name, std::string_view game_id,
                                                               std::uint32_t own_pid) {
  auto checked = check_mapping(base, size, name, DISCOVERY_SHAPE);
  if (!checked) return fail(checked.error());
  auto& table = *reinterpret_cast<DiscoveryTable*>(base);
  for (std::uint32_t i = 0; i < MAX_GUESTS; ++i) {
    DiscoveryEntry& entry = table.entries[i];
    if (shared::load(entry.state) != st(EntryState::Offered)) continue;
    // Compares a private copy, which cannot change while it is being read.
    std::array<std::uint8_t, 64> id;
    std::memcpy(id.data(), entry.game_id.data(), id.size());
    if (names::read_fixed(id) != game_id) continue;
    const std::uint32_t expected = shared::load(entry.expected_pid);
    // An expected pid of 0 admits any process. With 1200 expected and 1300 asking, the search goes
    // on, since a later entry may offer the same game to 1300.
    if (expected != 0 && expected != own_pid) continue;
    // Two guests can both have seen Offered, but only one swap succeeds; the loser moves on to the
    // next entry.
    if (!shared::compare_and_swap(entry.state, st(EntryState::Offered), st(EntryState::Claimed))) continue;
    shared::store(entry.claimant_pid, own_pid);
    std::array<std::uint8_t, 64> channel;
    std::memcpy(channel.data(), entry.channel_name.data(), channel.size());
    return names::read_fixed(channel);
  }
  return fail(protocol_error::NotExpected{std::string(game_id)});
}

// The call that finds the break returns its error and drops the table; with no table held, later
// calls return ok.
korvex::Result<void, ProtocolError> HostDiscovery::drop_if_broken() {
  if (!table_) return korvex::ok();
  auto intact = table_->intact();
  if (!intact) table_.reset();
  return intact;
}

HostDiscovery& HostDiscovery::instance() {
  static HostDiscovery discovery;
  return discovery;
}

}  // namespace korvex_protocol
