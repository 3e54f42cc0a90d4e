/*
 * Plays both sides of the discovery table, where a host offers channel names by game id and guests
 * claim them, mostly within one process. The host side calls the Discovery object the fixture
 * creates; the guest side usually runs claim_in on that same memory. An entry's state goes from 0
 * (free) to 1 (offered) to 2 (claimed), and the tests read it straight from the table. Later tests
 * use hand-made headers for the refusals, real mappings opened by name, and the host's shared
 * instance.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "heap_mapping.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/discovery.hpp"
#include "test_names.hpp"

namespace korvex_protocol {
namespace {

using testing::HeapMapping;
using testing::unique_name;

// The name must stay declared before the table: members are initialized in declaration order, and
// create reads the name.
struct DiscoveryFixture : ::testing::Test {
  std::string name = unique_name("discovery");
  Discovery table = std::move(*Discovery::create(name));

  // Claims on the host's own view of the memory, with a process id the test picks, so one process
  // can act as several guests.
  korvex::Result<std::string, ProtocolError> claim(std::string_view game, std::uint32_t pid) {
    return Discovery::claim_in(table.memory().data(), table.memory().size(), name, game, pid);
  }
  DiscoveryEntry& entry(std::uint32_t i) { return table.table().entries[i]; }
};

TEST_F(DiscoveryFixture, CreateWritesTheHeaderAndLeavesEntriesFree) {
  const auto& h = table.table().header;
  EXPECT_EQ(std::memcmp(&h.common.magic, "KDSC", 4), 0);
  EXPECT_EQ(h.common.version, 1u);
  EXPECT_EQ(h.common.layout_tag, 0x61B599311399B61Eull);
  EXPECT_EQ(h.creator_pid, korvex_base::system::current_process_id());
  EXPECT_EQ(h.capacity, 32u);
  EXPECT_EQ(h.host_heartbeat, 0u);
  table.beat();
  table.beat();
  EXPECT_EQ(table.heartbeat(), 2u);
  for (std::uint32_t i = 0; i < MAX_GUESTS; ++i) EXPECT_EQ(entry(i).state, 0u);
  // A second host finds the table taken.
  auto second = Discovery::create(name);
  // The fixture's table still holds the name, so create has to refuse instead of attaching to it.
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is<protocol_error::AlreadyExists>());
}

TEST_F(DiscoveryFixture, RegisterOffersTheFirstFreeEntry) {
  auto index = table.register_entry("skyrim", 0, "Local\\Korvex_Ch_skyrim_1");
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, 0u);
  EXPECT_EQ(entry(0).state, 1u);
  EXPECT_EQ(names::read_fixed(entry(0).game_id), "skyrim");
  EXPECT_EQ(names::read_fixed(entry(0).channel_name), "Local\\Korvex_Ch_skyrim_1");
  // Entry 0 is still on offer, so this one lands in entry 1. Once entry 0 is released it is the
  // lowest free index again and is used before entry 2.
  EXPECT_EQ(*table.register_entry("skyrim", 0, "b"), 1u);  // two offers for one game coexist
  table.release(0);
  EXPECT_EQ(*table.register_entry("other", 0, "c"), 0u);
}

TEST_F(DiscoveryFixture, TheThirtyThirdOfferFindsTheTableFull) {
  for (std::uint32_t i = 0; i < MAX_GUESTS; ++i) ASSERT_EQ(*table.register_entry("g", 0, "c"), i);
  auto full = table.register_entry("g", 0, "c");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "the discovery mapping has no free entry (more than 32 guests?)");
  // The refused offer must not have overwritten an entry that a guest could still claim.
  for (std::uint32_t i = 0; i < MAX_GUESTS; ++i) EXPECT_EQ(entry(i).state, 1u);
}

TEST_F(DiscoveryFixture, AChannelNameThatDoesNotFitItsFieldIsRefused) {
  // 16 bytes of prefix, 40 of game id, an underscore and 10 digits make 67, three more than the
  // field holds.
  const std::string long_name = names::channel_name(std::string(40, 'g'), 4000000000u);  // 67 bytes
  auto refused = table.register_entry("g", 0, long_name);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<protocol_error::NameTooLong>());
  EXPECT_EQ(entry(0).state, 0u);  // nothing offered that a guest could claim and never open
  // Exactly 64 bytes still fit, so the limit is inclusive.
  EXPECT_TRUE(table.register_entry("g", 0, std::string(64, 'c')));
}

TEST_F(DiscoveryFixture, GuestsClaimMatchingOffersLowestIndexFirst) {
  ASSERT_TRUE(table.register_entry("other", 0, "ch-other"));
  ASSERT_TRUE(table.register_entry("skyrim", 0, "ch-a"));
  ASSERT_TRUE(table.register_entry("skyrim", 0, "ch-b"));
  // Entry 0 is for another game and is passed over; entries 1 and 2 both match, and the lower one
  // wins.
  EXPECT_EQ(*claim("skyrim", 77), "ch-a");
  EXPECT_EQ(entry(1).state, 2u);
  EXPECT_EQ(entry(1).claimant_pid, 77u);
  EXPECT_EQ(*claim("skyrim", 78), "ch-b");
  auto none = claim("skyrim", 79);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Korvex isn't expecting game `skyrim` right now");
  EXPECT_FALSE(claim("Skyrim", 80));  // case-sensitive
  // Offered again, the same entry can be claimed again.
  table.set_live(1);
  // The channel name outlives the first claim, so the second guest is given the same one.
  EXPECT_EQ(*claim("skyrim", 81), "ch-a");
}

TEST_F(DiscoveryFixture, AnExpectedProcessIdKeepsOtherGuestsOut) {
  // A nonzero process id reserves the offer for that process; the offers made with 0 elsewhere
  // accept whichever guest asks.
  ASSERT_TRUE(table.register_entry("skyrim", 1234, "ch"));
  EXPECT_FALSE(claim("skyrim", 999));
  // A refused claim leaves the offer standing for the guest it is meant for.
  EXPECT_EQ(entry(0).state, 1u);
  EXPECT_EQ(*claim("skyrim", 1234), "ch");
}

TEST_F(DiscoveryFixture, LongGameIdsAreCutAndNeverMatchTheirWholeText) {
  const std::string id64(64, 'x');
  // Unlike a channel name, a game id that is too long is shortened, not refused: 66 bytes become
  // 64.
  ASSERT_TRUE(table.register_entry(id64 + "yz", 0, "ch-long"));
  EXPECT_EQ(names::read_fixed(entry(0).game_id), id64);
  // The claim compares the whole 66 bytes with the 64 stored, so the id that was registered does
  // not find its own offer.
  EXPECT_FALSE(claim(id64 + "yz", 1));
  EXPECT_EQ(*claim(id64, 1), "ch-long");
  // A two-byte character that would straddle byte 64 is left out whole.
  ASSERT_TRUE(table.register_entry(std::string(63, 'a') + "\xC3\xA9", 0, "ch-e"));
  // 63 letters and a two-byte character are 65 bytes. Cutting at 64 would leave half a character,
  // so the text ends at 63.
  EXPECT_EQ(names::read_fixed(entry(1).game_id), std::string(63, 'a'));
}

// The size is checked first, then the magic, then version and layout, so each case passes the
// checks before the one it fails.
TEST(DiscoveryClaim, RefusesTablesThatAreNotOursInCheckOrder) {
  const std::string name = "Local\\Korvex_Discovery";
  HeapMapping small(4639);
  EXPECT_EQ(Discovery::claim_in(small.data(), small.size(), name, "g", 1).error().text(),
            "`Local\\Korvex_Discovery` is 4639 bytes, expected at least 4640");
  // With a size of 0 the null pointer must not be read; the size check comes first.
  EXPECT_EQ(Discovery::claim_in(nullptr, 0, name, "g", 1).error().text(),
            "`Local\\Korvex_Discovery` is 0 bytes, expected at least 4640");

  HeapMapping zero(8192);  // created, magic not yet written
  EXPECT_EQ(Discovery::claim_in(zero.data(), zero.size(), name, "g", 1).error().text(),
            "`Local\\Korvex_Discovery` is not a Korvex mapping, or it isn't initialized yet");

  HeapMapping newer(8192);
  auto& header = newer.as<DiscoveryHeader>();
  std::memcpy(&header.common.magic, "KDSC", 4);
  header.common.version = 2;
  header.common.layout_tag = 0x1234;
  EXPECT_EQ(Discovery::claim_in(newer.data(), newer.size(), name, "g", 1).error().text(),
            "protocol mismatch on `Local\\Korvex_Discovery`: this side is v1 (layout 0x61b599311399b61e), the other "
            "side is v2 (layout 0x0000000000001234). Update the older one.");
}

TEST(DiscoveryClaim, AMissingTableIsNotFound) {
  const auto name = unique_name("no-table");
  EXPECT_EQ(Discovery::claim(name, "g").error().text(),
            "shared memory `" + name + "` was not found (is Korvex running?)");
}

TEST(DiscoveryClaim, ClaimOpensTheNamedTable) {
  const auto name = unique_name("claim");
  auto table = Discovery::create(name);
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->register_entry("g", korvex_base::system::current_process_id(), "ch"));
  // The offer is reserved for this process, so the claim succeeds only if claim passes on the
  // caller's own process id.
  EXPECT_EQ(*Discovery::claim(name, "g"), "ch");
  EXPECT_EQ(table->table().entries[0].claimant_pid, korvex_base::system::current_process_id());
}

TEST(HostDiscovery, MakesTheTableOnFirstUse) {
  auto& host = HostDiscovery::instance();
  const auto name = unique_name("host");
  // The name has to be set before the first with_table call, because that call creates the table.
  host.set_name(name);
  auto beat = host.with_table([](Discovery& d) { d.beat(); });
  ASSERT_TRUE(beat) << beat.error().text();
  // A count of 1 shows that the second call reached the table the first one made, not a new one.
  auto heartbeat = host.with_table([](Discovery& d) { return d.heartbeat(); });
  ASSERT_TRUE(heartbeat);
  EXPECT_EQ(*heartbeat, 1u);
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
TEST_F(DiscoveryFixture, AnIndexOutsideTheTableIsABrokenInvariant) {
  // Valid indexes are 0 to 31, so 32 is the first one outside.
  EXPECT_DEATH(table.set_live(32), "assertion failed: i < MAX_GUESTS");
  EXPECT_DEATH(table.release(40), "assertion failed: i < MAX_GUESTS");
}
#endif

}  // namespace
}  // namespace korvex_protocol
