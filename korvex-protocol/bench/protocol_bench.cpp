// korvex_protocol_bench: the shared-memory protocol's speed, in one run.
//
//   - ring throughput host -> guest across two processes, for 64 B, 240 B,
//     4 KiB and 64 KiB messages (MB/s and messages/s), beside single-threaded
//     memcpy of the same sizes: the ring functions alone, and through the
//     channels' guarded operations (Channel::send_bytes on the host,
//     GuestChannel::receive_bytes in the guest), which run every push and read
//     inside a GuardedAccess;
//   - the same push and read of one 240-byte message in one process, ring
//     functions alone and through both channels' guarded operations: the
//     guard's own cost per access, apart from the two processes' cache traffic;
//   - a busy-polling round trip host -> guest -> host (p50, p99);
//   - sequence-locked block write + read rate (Camera and Pose), on a block of
//     the process's own and on the channel's blocks through guarded scopes.
//
//   korvex_protocol_bench                 runs everything (starts its own guest)
//   korvex_protocol_bench --guest NAME    the guest side
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "korvex/testing/child_process.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/platform.hpp"

using namespace korvex_protocol;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t START = 0x7100;  // u64 count, u64 size, u64 guarded: a burst follows
constexpr std::uint32_t DATA_CODE = 0x7101;
constexpr std::uint32_t BURST_DONE = 0x7102;
constexpr std::uint32_t PING = 0x7200;
constexpr std::uint32_t PONG = 0x7201;
constexpr std::uint32_t QUIT = 0x7300;

double seconds_since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

// Pushes, spinning while the ring lacks room (so that nothing counts as dropped).
void push(Ring& ring, std::uint32_t kind, std::span<const std::uint8_t> bytes) {
  const std::uint32_t need = ring::slots_for(bytes.size());
  while (ring::pending(ring) + need > RING_SLOTS) spin_pause();
  ring::push_bytes(ring, kind, bytes);
}

// Pushes through the channel's guarded operation, spinning likewise.
void push_guarded(Channel& channel, std::uint32_t kind, std::span<const std::uint8_t> bytes) {
  const std::uint32_t need = ring::slots_for(bytes.size());
  while (ring::pending(channel.host_to_guest()) + need > RING_SLOTS) spin_pause();
  channel.send_bytes(kind, bytes);
}

// Waits for the next message, busy.
template <class Read>
std::uint32_t next_with(Read read, std::vector<std::uint8_t>& bytes) {
  for (;;) {
    std::uint32_t kind = 0;
    const auto status = read(kind, bytes);
    if (status == ring::ReadStatus::Message) return kind;
    if (status != ring::ReadStatus::Empty) return 0;
    spin_pause();
  }
}
std::uint32_t next(Ring& ring, std::vector<std::uint8_t>& bytes) {
  return next_with(
      [&](std::uint32_t& kind, std::vector<std::uint8_t>& out) { return ring::read_into(ring, kind, out); }, bytes);
}
std::uint32_t next(GuestChannel& channel, std::vector<std::uint8_t>& bytes) {
  return next_with(
      [&](std::uint32_t& kind, std::vector<std::uint8_t>& out) { return channel.receive_bytes(kind, out); }, bytes);
}

int run_guest(const std::string& name) {
  auto channel = GuestChannel::open(name);
  if (!channel) {
    std::fprintf(stderr, "bench guest: %s\n", channel.error().text().c_str());
    return 2;
  }
  Ring& in = channel->host_to_guest();
  Ring& out = channel->guest_to_host();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(MAX_MESSAGE_BYTES);
  std::uint64_t sink = 0;
  for (;;) {
    const std::uint32_t kind = next(in, bytes);
    if (kind == QUIT || kind == 0) return kind == 0 ? 3 : 0;
    if (kind == PING) {
      push(out, PONG, bytes);
    } else if (kind == START) {
      std::uint64_t count = 0, guarded = 0;
      std::memcpy(&count, bytes.data(), 8);
      std::memcpy(&guarded, bytes.data() + 16, 8);
      for (std::uint64_t i = 0; i < count; ++i) {
        if ((guarded != 0 ? next(*channel, bytes) : next(in, bytes)) != DATA_CODE) return 4;
        sink += bytes.size() ? bytes[bytes.size() - 1] : 0;  // touch what was read
      }
      std::uint8_t done[8];
      std::memcpy(done, &sink, 8);
      push(out, BURST_DONE, done);
    }
  }
}

struct Throughput {
  double mb_per_s, messages_per_s;
};

Throughput ring_throughput(Channel& channel, std::size_t size, bool guarded) {
  const std::uint64_t total_bytes = size >= 4096 ? (1ull << 30) : (256ull << 20);
  const std::uint64_t count = std::max<std::uint64_t>(total_bytes / size, 1000);
  std::vector<std::uint8_t> message(size, 0x5A), bytes;
  std::uint8_t start[24];
  const std::uint64_t guarded_flag = guarded ? 1 : 0;
  std::memcpy(start, &count, 8);
  std::memcpy(start + 8, &size, 8);
  std::memcpy(start + 16, &guarded_flag, 8);
  push(channel.host_to_guest(), START, start);
  const auto t0 = Steady::now();
  if (guarded)
    for (std::uint64_t i = 0; i < count; ++i) push_guarded(channel, DATA_CODE, message);
  else
    for (std::uint64_t i = 0; i < count; ++i) push(channel.host_to_guest(), DATA_CODE, message);
  next(channel.guest_to_host(), bytes);
  const double s = seconds_since(t0);
  return {static_cast<double>(count) * static_cast<double>(size) / s / 1e6, static_cast<double>(count) / s};
}

double memcpy_mb_per_s(std::size_t size) {
  // The same working set as a ring: 256 KiB in, 256 KiB out.
  constexpr std::size_t AREA = 256 * 1024;
  std::vector<std::uint8_t> from(AREA + size, 1), to(AREA + size, 0);
  const std::uint64_t total = size >= 4096 ? (4ull << 30) : (1ull << 30);
  const std::uint64_t count = total / size;
  std::size_t at = 0;
  const auto t0 = Steady::now();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::memcpy(to.data() + at, from.data() + at, size);
    at += size;
    if (at >= AREA) at = 0;
  }
  const double s = seconds_since(t0);
  volatile std::uint8_t keep = to[size / 2];
  (void)keep;
  return static_cast<double>(count) * static_cast<double>(size) / s / 1e6;
}

// Push then read of one message in this process, COUNT times: on the rings
// directly, or through Channel::send_bytes and a guest channel's receive_bytes
// (a guarded scope each).
void local_ring_ops(Channel& channel, GuestChannel& guest) {
  constexpr int COUNT = 5000000;
  std::vector<std::uint8_t> message(240, 0x5A), bytes;
  bytes.reserve(MAX_MESSAGE_BYTES);
  std::uint32_t kind = 0;
  std::uint64_t sum = 0;
  for (const bool guarded : {false, true}) {
    const auto t0 = Steady::now();
    for (int i = 0; i < COUNT; ++i) {
      if (guarded) {
        channel.send_bytes(DATA_CODE, message);
        guest.receive_bytes(kind, bytes);
      } else {
        ring::push_bytes(channel.host_to_guest(), DATA_CODE, message);
        ring::read_into(guest.host_to_guest(), kind, bytes);
      }
      sum += kind;
    }
    std::printf("  %-9s: %6.1f ns per push and read%s\n", guarded ? "guarded" : "unguarded",
                seconds_since(t0) / COUNT * 1e9, sum == 0 ? "!" : "");
  }
}

void round_trip(Channel& channel) {
  constexpr int WARM = 10000, TIMED = 200000;
  std::vector<std::uint8_t> bytes;
  std::uint8_t ping[8] = {};
  std::vector<double> ns;
  ns.reserve(TIMED);
  for (int i = 0; i < WARM + TIMED; ++i) {
    const auto t0 = Steady::now();
    push(channel.host_to_guest(), PING, ping);
    next(channel.guest_to_host(), bytes);
    if (i >= WARM) ns.push_back(std::chrono::duration<double, std::nano>(Steady::now() - t0).count());
  }
  std::sort(ns.begin(), ns.end());
  std::printf("round trip host -> guest -> host, 8-byte message, busy polling (%d trips):\n", TIMED);
  std::printf("  p50 %.0f ns, p99 %.0f ns, p99.9 %.0f ns\n", ns[ns.size() / 2], ns[ns.size() * 99 / 100],
              ns[ns.size() * 999 / 1000]);
}

// Write then read of one block, COUNT times; `scope` wraps each access (a
// guarded scope over the channel's mapping, or nothing).
template <class T, class Scope>
void seqlock_rate(const char* what, std::uint64_t& sequence, T& block, Scope scope) {
  T value{};
  constexpr int COUNT = 2000000;
  const auto t0 = Steady::now();
  std::uint64_t sum = 0;
  for (int i = 0; i < COUNT; ++i) {
    std::memcpy(static_cast<void*>(&value), &i, sizeof i);
    scope([&] { seqlock_write(sequence, block, value); });
    scope([&] {
      if (auto read = seqlock_read(sequence, block)) sum += read->sequence;
    });
  }
  const double s = seconds_since(t0);
  std::printf("  %-30s %5zu B: %6.1f M write+read pairs/s (%.0f MB/s copied)%s\n", what, sizeof(T), COUNT / s / 1e6,
              2.0 * COUNT * sizeof(T) / s / 1e6, sum == 0 ? "!" : "");
}

template <class T>
void seqlock_rates(const char* what, Channel& channel, std::uint64_t& sequence, T& block) {
  alignas(64) static std::uint64_t own_sequence = 0;
  alignas(64) static T own_block{};
  const auto plain = [](auto&& access) { access(); };
  const auto guarded_scope = [&](auto&& access) {
    GuardedAccess guard(channel.memory());
    access();
  };
  seqlock_rate((std::string(what) + ", own memory").c_str(), own_sequence, own_block, plain);
  seqlock_rate((std::string(what) + ", channel, unguarded").c_str(), sequence, block, plain);
  seqlock_rate((std::string(what) + ", channel, guarded").c_str(), sequence, block, guarded_scope);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--guest") == 0) return run_guest(argv[2]);

  const std::string name = "Local\\Korvex_Bench_" + std::to_string(korvex_base::system::current_process_id());
  auto channel = Channel::create(name, "bench");
  if (!channel) {
    std::fprintf(stderr, "%s\n", channel.error().text().c_str());
    return 1;
  }
  auto guest =
      korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_protocol_bench"), {"--guest", name});
  if (!guest) {
    std::fprintf(stderr, "%s\n", guest.error().c_str());
    return 1;
  }
  // The guest is there once it has written its process id.
  while (channel->guest_pid() == 0) {
    if (guest->wait_for(std::chrono::milliseconds(1))) return 1;
  }

  std::printf("ring throughput host -> guest, two processes (reference: single-threaded memcpy, same sizes):\n");
  for (std::size_t size : {std::size_t{64}, std::size_t{240}, std::size_t{4096}, std::size_t{65536}}) {
    const double reference = memcpy_mb_per_s(size);
    for (const bool guarded : {false, true}) {
      const Throughput t = ring_throughput(*channel, size, guarded);
      std::printf("  %6zu B %-9s: %8.0f MB/s, %10.0f messages/s   memcpy %8.0f MB/s   ring/memcpy %.2f\n", size,
                  guarded ? "guarded" : "unguarded", t.mb_per_s, t.messages_per_s, reference, t.mb_per_s / reference);
    }
  }
  // The two-process guest is idle between bursts; a channel of this process's own
  // plays both sides here.
  {
    const std::string local_name = name + "_local";
    auto local = Channel::create(local_name, "bench");
    auto local_guest = local ? GuestChannel::open(local_name) : fail(local.error());
    if (!local || !local_guest) return 1;
    std::printf("240-byte message pushed and read in one process:\n");
    local_ring_ops(*local, *local_guest);
  }
  round_trip(*channel);
  std::printf("sequence-locked blocks, write then read in one thread:\n");
  ChannelLayout& layout = channel->layout();
  seqlock_rates("Camera", *channel, layout.camera_sequence, layout.camera);
  seqlock_rates("Pose", *channel, layout.pose_sequence, layout.pose);

  std::uint8_t none[1] = {};
  push(channel->host_to_guest(), QUIT, std::span<const std::uint8_t>(none, 0));
  const auto code = guest->wait_for(std::chrono::seconds(10));
  return code && *code == 0 ? 0 : 1;
}
