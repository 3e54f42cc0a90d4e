// korvex_records_bench: the speed of the record half of the protocol, each
// figure beside memcpy of the same bytes measured in the same run.
//
//   - Message encode and decode of a small event, a 1000-entity list and the
//     largest collision chunk;
//   - draining a bulk mapping (records written by a test writer first);
//   - writing a recording through the 8192-byte buffer into memory, and
//     checking and decoding it again.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "korvex/protocol/bulk.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/recording.hpp"
#include "korvex/testing/timing.hpp"

using namespace korvex_protocol;
using korvex_testing::best_seconds;

namespace {

// Results of the timed work are added here; because it is volatile, the compiler must perform
// every access and cannot drop the work as unused.
volatile std::size_t sink_value = 0;

// Time for repeat copies of one block, the yardstick for the other figures. bytes must not be
// zero, since the loop takes an index modulo it.
double memcpy_seconds(std::size_t bytes, int repeat) {
  std::vector<std::uint8_t> from(bytes, 1), to(bytes);
  return best_seconds(5, [&] {
    for (int i = 0; i < repeat; ++i) {
      std::memcpy(to.data(), from.data(), bytes);
      sink_value = sink_value + to[i % bytes];
    }
  });
}

// seconds and reference both cover all repeat rounds, not one. MB means 1e6 bytes: 24 bytes times
// 2000000 rounds is 48 MB, so 0.01 seconds prints as 4800 MB/s and 200000000 /s.
void line(const char* what, std::size_t bytes, int repeat, double seconds, double reference) {
  const double mb = static_cast<double>(bytes) * repeat / 1e6;
  std::printf("  %-38s %9.0f MB/s %11.0f /s    memcpy %9.0f MB/s\n", what, mb / seconds, repeat / seconds,
              mb / reference);
}

void messages() {
  EntityInfo info{};
  info.entity = 1;
  // repeat shrinks as the message grows, to keep run times in reach. The largest chunk holds 6826
  // triangles of nine floats, 245736 bytes, which leaves 24 of the 245760 for its fixed part.
  struct Case {
    const char* name;
    Message message;
    int repeat;
  } cases[] = {
      {"Damage (24 B)", Damage{1, 2, 3, 4}, 2000000},
      {"EntityList, 1000 entities (216 KB)", EntityList{{1, 0, 1}, std::vector<EntityInfo>(1000, info)}, 2000},
      {"CollisionChunk, largest (245760 B)", CollisionChunk{{}, std::vector<Triangle>(6826)}, 2000},
  };
  std::printf("Message encode / decode\n");
  for (auto& c : cases) {
    // Encoded once outside the timing; these bytes are the input of the decode loop and their size
    // sets the memcpy reference.
    const auto bytes = c.message.encode();
    const double reference = memcpy_seconds(bytes.size(), c.repeat);
    const double encode = best_seconds(5, [&] {
      for (int i = 0; i < c.repeat; ++i) sink_value = sink_value + c.message.encode().size();
    });
    // The decoded result is dereferenced unchecked, which relies on the bytes coming from encode()
    // of the same message and kind.
    const double decode = best_seconds(5, [&] {
      for (int i = 0; i < c.repeat; ++i)
        sink_value = sink_value + Message::decode(c.message.kind_code(), bytes)->encoded_size();
    });
    std::printf(" %s\n", c.name);
    line("encode", bytes.size(), c.repeat, encode, reference);
    line("decode", bytes.size(), c.repeat, decode, reference);
  }
}

void bulk_drain() {
  constexpr std::uint64_t CAPACITY = 64u << 20;
  // Allocated as 64-bit words so that the header cast below is aligned. make_unique zeroes the
  // array, so header fields not set here, the read position among them, start at zero.
  auto words = std::make_unique<std::uint64_t[]>((BULK_HEADER_SIZE + CAPACITY) / 8);
  auto* base = reinterpret_cast<std::uint8_t*>(words.get());
  auto& header = *reinterpret_cast<BulkHeader*>(base);
  header.capacity = CAPACITY;
  std::memcpy(header.magic.data(), BULK_MAGIC.data(), 4);
  const Message part = MeshPart{{1, 1, 0, 1, 0, 0, MeshAttach::World, {}}, std::vector<MeshVertex>(120)};
  const auto payload = part.encode();
  const auto span = bulk_record_span(static_cast<std::uint32_t>(payload.size()));
  // Rounded down, so the last record ends inside the data area and none has to wrap round.
  const int count = static_cast<int>(CAPACITY / span);
  std::uint8_t* area = base + BULK_HEADER_SIZE;
  // A record is a 4-byte kind, a 4-byte payload length, then the payload. Starts lie span bytes
  // apart, not payload.size() + 8, so the spacing stays the one bulk_record_span() gives.
  for (int i = 0; i < count; ++i) {
    const std::uint32_t kind = part.kind_code(), length = static_cast<std::uint32_t>(payload.size());
    std::memcpy(area + i * span, &kind, 4);
    std::memcpy(area + i * span + 4, &length, 4);
    std::memcpy(area + i * span + 8, payload.data(), payload.size());
  }
  header.write_position = count * span;
  const double reference = memcpy_seconds(payload.size(), count);
  const double drain = best_seconds(5, [&] {
    // Draining moves the read position up to the write position. Without this rewind a second run
    // would find the mapping empty and time nothing; the records themselves are still in place.
    header.read_position = 0;
    for (;;) {
      auto got = bulk::next(base, CAPACITY);
      // Stops at an error as well as at an empty mapping, so the loop ends in both cases.
      if (!got || !got->has_value()) break;
      sink_value = sink_value + (*got)->encoded_size();
    }
  });
  std::printf("Bulk mapping\n");
  line("drain MeshPart records (3888 B)", payload.size(), count, drain, reference);
}

// Keeps what it is given, in a vector it does not own and which must outlive it. commit() and
// discard() leave the bytes alone, so the recording can still be read after the recorder is gone.
class NullSink final : public RecordSink {
 public:
  explicit NullSink(std::vector<std::uint8_t>* out) : out_(out) {}
  korvex::Result<void, std::string> write(std::span<const std::uint8_t> bytes) override {
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    return korvex::ok();
  }
  korvex::Result<void, std::string> truncate(std::uint64_t length) override {
    out_->resize(length);
    return korvex::ok();
  }
  korvex::Result<void, std::string> commit() override { return korvex::ok(); }
  void discard() noexcept override {}

 private:
  std::vector<std::uint8_t>* out_;
};

void recording() {
  constexpr int RECORDS = 200000;
  const Message died = Died{1, 2};
  std::vector<std::uint8_t> file;
  // Room for 40 bytes a record, 8000064 in all, against 29 bytes a record written. clear() keeps
  // the capacity, so growing the vector does not enter the write time.
  file.reserve(RECORDS * 40 + 64);
  const double write = best_seconds(5, [&] {
    // Each run appends a whole recording, so the last one must go first. What the final run leaves
    // is the input of the read timing below.
    file.clear();
    auto recorder = Recorder::over(std::make_unique<NullSink>(&file), "bench");
    for (int i = 0; i < RECORDS; ++i) recorder->record_message(died);
    (void)recorder->close();
  });
  const double reference = memcpy_seconds(13 + 16, RECORDS);
  // Parsing is inside the timing, so the figure covers checking the whole file plus decoding each
  // entry.
  double read = best_seconds(5, [&] {
    auto recording = parse_recording(std::span<const std::uint8_t>(file));
    for (std::size_t i = 0; i < recording->size(); ++i) sink_value = sink_value + recording->entry(i).time_ms;
  });
  std::printf("Recording (Died records of 29 B)\n");
  line("write", 13 + 16, RECORDS, write, reference);
  line("read and decode", 13 + 16, RECORDS, read, reference);
}

}  // namespace

int main() {
  messages();
  bulk_drain();
  recording();
  return 0;
}
