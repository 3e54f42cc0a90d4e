// Session recordings: what one game sent, to be played back later without it.
//
// A recording file is the line "KORVEXREC 1", the line "game <id>", then
// records back to back, each a 13-byte little-endian header
//   u32 milliseconds since the first record (0xFFFFFFFF at most)
//   u8  record kind: 0 message, 1 pose, 2 view
//   u32 the message's kind code (0 for poses and views)
//   u32 payload length
// and the payload: an encoded Message, the start of a Pose block, or a View block.
//
// The host writes it with Recorder; the command-line tool's replay reads it
// with read_recording. The file is written beside its final path and put in
// place only when the recording is closed, so a recording that exists is
// always whole, and an earlier file of that name stays until then.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/result.hpp"

namespace korvex_protocol {

inline constexpr std::string_view RECORDING_FIRST_LINE = "KORVEXREC 1\n";
inline constexpr std::size_t RECORD_HEADER_SIZE = 13;

// The blocks as a recording carries them: a Pose block is 2624 bytes, of which
// the 60-byte header and the first `entry count` (u32 at byte 56, at most 64)
// entries of 40 bytes are recorded; a View block is 40 bytes.
inline constexpr std::size_t POSE_BLOCK_SIZE = 2624;
inline constexpr std::size_t POSE_HEADER_SIZE = 60;
inline constexpr std::size_t POSE_ENTRY_SIZE = 40;
inline constexpr std::uint32_t RECORDED_POSE_ENTRIES = 64;
inline constexpr std::size_t VIEW_BLOCK_SIZE = 40;
using PoseBlock = std::array<std::uint8_t, POSE_BLOCK_SIZE>;
using ViewBlock = std::array<std::uint8_t, VIEW_BLOCK_SIZE>;
static_assert(sizeof(Pose) == POSE_BLOCK_SIZE && offsetof(Pose, entry_count) == 56 &&
              offsetof(Pose, entries) == POSE_HEADER_SIZE && sizeof(PoseEntry) == POSE_ENTRY_SIZE &&
              MAX_POSE_ENTRIES == RECORDED_POSE_ENTRIES);
static_assert(sizeof(View) == VIEW_BLOCK_SIZE);

// The blocks of a recording as the channel's records, and back.
Pose pose_from(const PoseBlock& block) noexcept;
View view_from(const ViewBlock& block) noexcept;
PoseBlock pose_block(const Pose& pose) noexcept;
ViewBlock view_block(const View& view) noexcept;

enum class RecordKind : std::uint8_t { Message = 0, Pose = 1, View = 2 };

// Whether a message of this kind code goes into a recording: Damage, ItemUsed,
// Spawned, Died, Custom, CollisionChunk and EntityList do; nothing else.
bool is_recorded_kind(std::uint32_t kind) noexcept;

// The bytes of a Pose block that a recording keeps (header and meaningful entries).
std::span<const std::uint8_t> recorded_pose_bytes(std::span<const std::uint8_t, POSE_BLOCK_SIZE> pose) noexcept;

// Where a Recorder's bytes go. The file sink is the real one; tests put in
// sinks that fail on purpose.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Appends all of `bytes`, or fails (and may have written part of them).
  virtual korvex::Result<void, std::string> write(std::span<const std::uint8_t> bytes) = 0;
  // Cuts the output back to `length` bytes; writing continues there.
  virtual korvex::Result<void, std::string> truncate(std::uint64_t length) = 0;
  // The output is complete: make it durable and put it in place.
  virtual korvex::Result<void, std::string> commit() = 0;
  // The output is unusable: leave nothing of it behind.
  virtual void discard() noexcept = 0;
};

class Recorder {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t BUFFER_SIZE = 8192;

  // Opens a recording of `game_id` to be put at `path` (UTF-8): creates missing
  // folders, opens the file it writes beside the path, and buffers the two
  // header lines. The error is the system's text of the step that failed.
  static korvex::Result<Recorder, std::string> create(std::string_view path, std::string_view game_id,
                                                      Clock clock = {});
  // The same over any sink (for tests).
  static korvex::Result<Recorder, std::string> over(std::unique_ptr<RecordSink> sink, std::string_view game_id,
                                                    Clock clock = {});

  Recorder(Recorder&&) noexcept;
  Recorder& operator=(Recorder&&) noexcept;
  ~Recorder();  // closes, ignoring errors

  // One record. Times count from the first record. A write error loses the
  // record (it is not counted) and is not reported; the file stays readable.
  void write_record(RecordKind kind, std::uint32_t code, std::span<const std::uint8_t> payload);
  // A message of the recorded kinds; others are passed over.
  void record_message(const Message& message);
  void record_pose(std::span<const std::uint8_t, POSE_BLOCK_SIZE> pose);
  void record_view(std::span<const std::uint8_t, VIEW_BLOCK_SIZE> view);
  void record_pose(const Pose& pose) { record_pose(pose_block(pose)); }
  void record_view(const View& view) { record_view(view_block(view)); }

  // Records written so far.
  std::uint64_t records() const noexcept;

  // Writes out the buffer.
  korvex::Result<void, std::string> flush();
  // Writes out the buffer and puts the file in place. Later records are ignored.
  // A whole recording that cannot be moved to its path stays beside it, and the
  // error names where.
  korvex::Result<void, std::string> close();

 private:
  struct State;
  explicit Recorder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One entry of a recording, in file order.
struct RecordingEntry {
  std::uint32_t time_ms = 0;
  // A Pose block holds the recorded bytes followed by zeros.
  std::variant<Message, PoseBlock, ViewBlock> item;
  friend bool operator==(const RecordingEntry&, const RecordingEntry&) = default;
};

// A recording read whole and checked. Entries are decoded when asked for, so a
// recording takes little more memory than its file.
class Recording {
 public:
  const std::string& game_id() const noexcept { return game_id_; }
  std::size_t size() const noexcept { return records_.size(); }
  bool empty() const noexcept { return records_.empty(); }

  RecordingEntry entry(std::size_t index) const;
  std::vector<RecordingEntry> entries() const;

  std::uint32_t time_ms(std::size_t index) const { return records_.at(index).time_ms; }
  RecordKind kind(std::size_t index) const { return records_.at(index).kind; }
  // The record's payload as the file holds it.
  std::span<const std::uint8_t> payload(std::size_t index) const;

 private:
  friend korvex::Result<Recording, std::string> parse_recording(std::vector<std::uint8_t> bytes);
  struct Record {
    std::uint64_t offset = 0;  // of the payload in bytes_
    std::uint32_t length = 0;
    std::uint32_t time_ms = 0;
    std::uint32_t code = 0;
    RecordKind kind = RecordKind::Message;
  };
  std::string game_id_;
  std::vector<std::uint8_t> bytes_;
  std::vector<Record> records_;
};

// Checks and indexes a recording's bytes; the error is one of the reader's texts.
korvex::Result<Recording, std::string> parse_recording(std::vector<std::uint8_t> bytes);
inline korvex::Result<Recording, std::string> parse_recording(std::span<const std::uint8_t> bytes) {
  return parse_recording(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Reads the file at `path` (UTF-8) whole; every error is "{path}: {text}".
korvex::Result<Recording, std::string> read_recording(std::string_view path);

}  // namespace korvex_protocol
