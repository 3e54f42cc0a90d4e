// Recordings: the messages and poses of a session written to a file (a
// header, the game line, then records) through a temporary file, and read
// back record by record, with a text for each way a file can be broken.
#include "korvex/protocol/recording.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "korvex/base/system.hpp"
#include "korvex/protocol/error.hpp"
#include "recording_file.hpp"

namespace korvex_protocol {

namespace {

// The reader's texts.
constexpr std::string_view NOT_A_RECORDING = "not a Korvex recording (no KORVEXREC 1 header)";
constexpr std::string_view NO_GAME_LINE = "no game line";
constexpr std::string_view GAME_LINE_NOT_TEXT = "the game line isn't text";
constexpr std::string_view ENDS_MID_RECORD = "the recording ends in the middle of a record";
constexpr std::string_view SHORT_POSE = "short pose";
constexpr std::string_view SHORT_VIEW = "short view";
constexpr std::string_view UNKNOWN_RECORD_TAG = "unknown record tag {}";
constexpr std::string_view PATH_ERROR = "{}: {}";
// The writer's one text of its own: a whole recording that could not be moved to its path.
constexpr std::string_view KEPT_AS = "{} (the recording stays in {})";

// Copied with memcpy because fields sit at odd offsets in a record, such as the code at byte 5,
// where a direct 32-bit load could be misaligned. The bytes keep the machine's own order, just as
// put_u32 writes them.
std::uint32_t read_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void put_u32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

std::filesystem::path fs_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8_of(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Writes into a file beside the final path and moves it there on commit.
class FileSink final : public RecordSink {
 public:
  FileSink(recording_file::OutputFile file, std::string temp_path, std::string final_path)
      : file_(std::move(file)), temp_path_(std::move(temp_path)), final_path_(std::move(final_path)) {}
  ~FileSink() override { discard(); }

  korvex::Result<void, std::string> write(std::span<const std::uint8_t> bytes) override { return file_.write(bytes); }
  korvex::Result<void, std::string> truncate(std::uint64_t length) override { return file_.truncate(length); }
  // The order matters: the data is synced before the rename, so the final name isn't given to a
  // file whose contents may not have reached the disk. A failed sync removes the temporary file; a
  // failed rename leaves it and names it in the error.
  korvex::Result<void, std::string> commit() override {
    if (done_) return korvex::ok();
    if (auto synced = file_.sync(); !synced) {
      discard();
      return synced;
    }
    file_.close();
    if (auto moved = recording_file::replace(temp_path_, final_path_); !moved) {
      // The recording is whole: keep it where it is rather than lose it.
      done_ = true;
      return korvex::Err<std::string>{fill_message(KEPT_AS, moved.error(), temp_path_)};
    }
    done_ = true;
    return korvex::ok();
  }
  // Does nothing once done_ is set, so the destructor leaves a committed file alone, and also one
  // whose move failed.
  void discard() noexcept override {
    if (done_) return;
    file_.close();
    recording_file::remove(temp_path_);
    done_ = true;
  }

 private:
  recording_file::OutputFile file_;
  std::string temp_path_;
  std::string final_path_;
  bool done_ = false;
};

// How many names beside the path a recording tries for its file.
constexpr int TEMPORARY_ATTEMPTS = 16;

// A name in the folder of `path` that no other recorder uses.
std::filesystem::path temp_path_for(const std::filesystem::path& path) {
  // The process id keeps processes apart, and the counter keeps recorders within one process
  // apart, threads included, since fetch_add gives each call its own number. In process 4242 the
  // first name for run.rec is run.rec.4242-0.partial.
  static std::atomic<std::uint64_t> counter{0};
  std::string suffix(".");
  suffix += std::to_string(korvex_base::system::current_process_id());
  suffix += '-';
  suffix += std::to_string(counter.fetch_add(1));
  suffix += ".partial";
  auto name = path.filename();
  name += fs_path(suffix);
  return path.parent_path() / name;
}

}  // namespace

Pose pose_from(const PoseBlock& block) noexcept {
  Pose pose;
  std::memcpy(&pose, block.data(), sizeof pose);
  return pose;
}

View view_from(const ViewBlock& block) noexcept {
  View view;
  std::memcpy(&view, block.data(), sizeof view);
  return view;
}

PoseBlock pose_block(const Pose& pose) noexcept {
  PoseBlock block;
  std::memcpy(block.data(), &pose, sizeof pose);
  return block;
}

ViewBlock view_block(const View& view) noexcept {
  ViewBlock block;
  std::memcpy(block.data(), &view, sizeof view);
  return block;
}

// These are the kinds record_message keeps; a message of another kind is dropped without an error.
// A new kind has to be added here before it can reach a recording.
bool is_recorded_kind(std::uint32_t kind) noexcept {
  switch (kind) {
    case Damage::KIND:
    case ItemUsed::KIND:
    case Spawned::KIND:
    case Died::KIND:
    case Custom::KIND:
    case CollisionChunk::KIND:
    case EntityList::KIND: return true;
    default: return false;
  }
}

// Keeps the header and only the entries in use. The count is read from byte 56 of the block and
// capped, so a wrong count can't ask for more than RECORDED_POSE_ENTRIES. A count of 3 gives the
// header plus three entries; Recording::entry fills the rest with zeros.
std::span<const std::uint8_t> recorded_pose_bytes(std::span<const std::uint8_t, POSE_BLOCK_SIZE> pose) noexcept {
  const std::uint32_t count = std::min(read_u32(pose.data() + 56), RECORDED_POSE_ENTRIES);
  return pose.first(POSE_HEADER_SIZE + POSE_ENTRY_SIZE * count);
}

// ---- Recorder ------------------------------------------------------------------

struct Recorder::State {
  std::unique_ptr<RecordSink> sink;
  Clock clock;
  std::chrono::steady_clock::time_point start;
  std::vector<std::uint8_t> buffer;    // whole records only (and the header lines)
  std::uint64_t buffered_records = 0;  // records in `buffer`
  std::uint64_t written_records = 0;   // records that reached the sink
  std::uint64_t good_length = 0;       // bytes of the sink that end on a record boundary
  bool broken = false;                 // the sink holds a torn record that could not be cut off
  bool closed = false;
  std::string error;  // why it broke

  // After a failed write: cut the torn bytes off, or give up on the file.
  void recover() {
    if (auto cut = sink->truncate(good_length); !cut) {
      broken = true;
      error = cut.error();
    }
  }

  korvex::Result<void, std::string> write_out_buffer() {
    if (buffer.empty()) return korvex::ok();
    auto written = sink->write(buffer);
    const std::uint64_t size = buffer.size();
    // The buffer and its count are emptied before the outcome is looked at: after a failed write
    // these records are given up, not tried again, and records() drops by their number.
    buffer.clear();
    const std::uint64_t records = buffered_records;
    buffered_records = 0;
    if (!written) {
      recover();
      return written;
    }
    good_length += size;
    written_records += records;
    return korvex::ok();
  }

  void append(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload) {
    const std::uint64_t total = header.size() + payload.size();
    // A record that no longer fits sends the buffer out first: with 100 bytes of room left, one of
    // 100 bytes is added and one of 101 triggers the write. If that write fails, the new record is
    // dropped too.
    if (buffer.size() + total > BUFFER_SIZE) {
      if (!write_out_buffer()) return;
    }
    if (total <= BUFFER_SIZE) {
      buffer.insert(buffer.end(), header.begin(), header.end());
      buffer.insert(buffer.end(), payload.begin(), payload.end());
      ++buffered_records;
      return;
    }
    // Larger than the buffer: straight to the sink.
    auto written = sink->write(header);
    // Header and payload go out as two writes, so a failure of the second leaves a header without
    // its payload, which recover cuts off. The buffer is already empty here, because a total above
    // BUFFER_SIZE has forced it out above; that keeps the records in order.
    if (written) written = sink->write(payload);
    if (!written) {
      recover();
      return;
    }
    good_length += total;
    ++written_records;
  }
};

Recorder::Recorder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Recorder::Recorder(Recorder&&) noexcept = default;
// Closes the recording held so far before taking over the other. The result of that close is lost,
// as it is in the destructor, so a caller that needs the outcome calls close first. The moved-from
// recorder has no state, and its methods then do nothing.
Recorder& Recorder::operator=(Recorder&& other) noexcept {
  if (this != &other) {
    (void)close();
    state_ = std::move(other.state_);
  }
  return *this;
}
Recorder::~Recorder() { (void)close(); }

korvex::Result<Recorder, std::string> Recorder::create(std::string_view path, std::string_view game_id, Clock clock) {
  if (path.empty()) {
    // An empty path names no file: the file is asked for there, never beside
    // it (in the working folder), and the system says why there is none.
    auto none = recording_file::OutputFile::create_new(std::string());
    if (!none) return korvex::Err<std::string>{std::move(none).error().text};
  }
  const auto final_path = fs_path(path);
  if (final_path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(final_path.parent_path(), error);
    if (error) return korvex::Err<std::string>{error.message()};
  }
  std::error_code error;
  // Refused now rather than at commit, where the rename onto a folder would fail after a whole
  // session was recorded. A path ending in a slash has no file name and gets the same text.
  if (!final_path.has_filename() || std::filesystem::is_directory(final_path, error)) {
    return korvex::Err<std::string>{std::make_error_code(std::errc::is_a_directory).message()};
  }
  // A new file of its own beside the path: a name taken (by a file left
  // behind, or a link planted there) gives way to the next, and is never
  // written through.
  for (int attempt = 0;; ++attempt) {
    const auto temp = utf8_of(temp_path_for(final_path));
    auto file = recording_file::OutputFile::create_new(temp);
    if (file) {
      return over(std::make_unique<FileSink>(std::move(*file), temp, std::string(path)), game_id, std::move(clock));
    }
    if (!file.error().exists || attempt + 1 == TEMPORARY_ATTEMPTS) return korvex::Err<std::string>{file.error().text};
  }
}

// An empty clock stands for the steady clock. The first line and a line such as "game arena"
// normally wait in the buffer with the first records. A head too long for it is written at once,
// and a failure then discards the sink and yields no recorder.
korvex::Result<Recorder, std::string> Recorder::over(std::unique_ptr<RecordSink> sink, std::string_view game_id,
                                                     Clock clock) {
  auto state = std::make_unique<State>();
  state->sink = std::move(sink);
  state->clock = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
  state->buffer.reserve(BUFFER_SIZE);
  std::string head(RECORDING_FIRST_LINE);
  head += "game ";
  head += game_id;
  head += '\n';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
  if (head.size() <= BUFFER_SIZE) {
    state->buffer.assign(bytes, bytes + head.size());
  } else {
    if (auto written = state->sink->write({bytes, head.size()}); !written) {
      state->sink->discard();
      return korvex::Err<std::string>{written.error()};
    }
    state->good_length = head.size();
  }
  state->start = state->clock();
  return Recorder(std::move(state));
}

void Recorder::write_record(RecordKind kind, std::uint32_t code, std::span<const std::uint8_t> payload) {
  if (!state_ || state_->closed || state_->broken) return;
  if (payload.size() > std::numeric_limits<std::uint32_t>::max()) return;  // cannot be stated in a record
  auto& s = *state_;
  const auto now = s.clock();
  // Time counts from the first record, not from create: clock readings of 1000 ms and 1250 ms are
  // stored as 0 and 250.
  if (records() == 0) s.start = now;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - s.start).count();
  // A reading before the start gives 0 instead of wrapping to a huge value, and a time past
  // 4294967295 ms, about 49 days, stays at that limit.
  const auto ms =
      static_cast<std::uint32_t>(std::clamp<std::int64_t>(elapsed, 0, std::numeric_limits<std::uint32_t>::max()));
  // Layout: time in bytes 0 to 3, kind in 4, code in 5 to 8, payload length in 9 to 12.
  // parse_recording reads the same offsets, so the two have to change together.
  std::uint8_t header[RECORD_HEADER_SIZE];
  put_u32(header, ms);
  header[4] = static_cast<std::uint8_t>(kind);
  put_u32(header + 5, code);
  put_u32(header + 9, static_cast<std::uint32_t>(payload.size()));
  s.append(header, payload);
}

void Recorder::record_message(const Message& message) {
  const auto code = message.kind_code();
  // Unknown is tested besides the code because such a message can carry a listed code:
  // Recording::entry makes one when decoding fails.
  if (!is_recorded_kind(code) || message.is<Unknown>()) return;
  write_record(RecordKind::Message, code, message.encode());
}

void Recorder::record_pose(std::span<const std::uint8_t, POSE_BLOCK_SIZE> pose) {
  write_record(RecordKind::Pose, 0, recorded_pose_bytes(pose));
}

void Recorder::record_view(std::span<const std::uint8_t, VIEW_BLOCK_SIZE> view) {
  write_record(RecordKind::View, 0, view);
}

std::uint64_t Recorder::records() const noexcept {
  return state_ ? state_->written_records + state_->buffered_records : 0;
}

// Hands the buffer to the sink but neither syncs nor commits: with a FileSink the records are then
// in the temporary file, and the final path changes only at close.
korvex::Result<void, std::string> Recorder::flush() {
  if (!state_ || state_->closed) return korvex::ok();
  if (state_->broken) return korvex::Err<std::string>{state_->error};
  return state_->write_out_buffer();
}

korvex::Result<void, std::string> Recorder::close() {
  if (!state_ || state_->closed) return korvex::ok();
  auto& s = *state_;
  s.closed = true;
  // A failed last write doesn't by itself lose the file: if the torn bytes were cut off, the
  // earlier records are still committed and the write's error is returned. Only a sink that could
  // not be cut back is discarded.
  auto flushed = s.broken ? korvex::Result<void, std::string>(korvex::ok()) : s.write_out_buffer();
  if (s.broken) {
    // The file ends in a torn record: it would not read, so it is not kept.
    s.sink->discard();
    return korvex::Err<std::string>{s.error};
  }
  auto committed = s.sink->commit();
  if (!committed) return committed;
  return flushed;
}

// ---- reading -------------------------------------------------------------------

std::span<const std::uint8_t> Recording::payload(std::size_t index) const {
  // An index past the last record makes at() throw. The returned span points into bytes_, so it
  // must not outlive this Recording.
  const auto& r = records_.at(index);
  return std::span<const std::uint8_t>(bytes_).subspan(r.offset, r.length);
}

RecordingEntry Recording::entry(std::size_t index) const {
  const auto& r = records_.at(index);
  const auto bytes = payload(index);
  RecordingEntry entry;
  entry.time_ms = r.time_ms;
  switch (r.kind) {
    case RecordKind::Message: {
      auto message = Message::decode(r.code, bytes);  // its size was checked when the file was read
      // A payload that passed the size check but fails to decode is kept as Unknown, with its code
      // and raw bytes, rather than lost.
      entry.item = message ? std::move(*message) : Message(Unknown{r.code, {bytes.begin(), bytes.end()}});
      break;
    }
    case RecordKind::Pose: {
      // Starts as zeros: record_pose stores just the used entries, so a short payload leaves the
      // rest of the block zero. A longer one is cut at the block's size.
      PoseBlock pose{};
      std::memcpy(pose.data(), bytes.data(), std::min(bytes.size(), pose.size()));
      entry.item = pose;
      break;
    }
    case RecordKind::View: {
      ViewBlock view{};
      std::memcpy(view.data(), bytes.data(), view.size());
      entry.item = view;
      break;
    }
  }
  return entry;
}

std::vector<RecordingEntry> Recording::entries() const {
  std::vector<RecordingEntry> all;
  all.reserve(records_.size());
  for (std::size_t i = 0; i < records_.size(); ++i) all.push_back(entry(i));
  return all;
}

korvex::Result<Recording, std::string> parse_recording(std::vector<std::uint8_t> bytes) {
  using Fail = korvex::Err<std::string>;
  const std::size_t n = bytes.size();
  const std::size_t first = RECORDING_FIRST_LINE.size();
  if (n < first || std::memcmp(bytes.data(), RECORDING_FIRST_LINE.data(), first) != 0) {
    return Fail{std::string(NOT_A_RECORDING)};
  }
  const auto line_end = std::find(bytes.begin() + first, bytes.end(), std::uint8_t{'\n'});
  if (line_end == bytes.end()) return Fail{std::string(NO_GAME_LINE)};
  const std::span<const std::uint8_t> line(bytes.data() + first, line_end - (bytes.begin() + first));
  const std::string_view line_text(reinterpret_cast<const char*>(line.data()), line.size());
  if (text_from_bytes(line) != line_text) {  // nothing was replaced: the line is valid UTF-8
    return Fail{std::string(GAME_LINE_NOT_TEXT)};
  }
  constexpr std::string_view GAME_PREFIX = "game ";
  if (line.size() < GAME_PREFIX.size() || std::memcmp(line.data(), GAME_PREFIX.data(), GAME_PREFIX.size()) != 0) {
    return Fail{std::string(NO_GAME_LINE)};
  }

  Recording recording;
  recording.game_id_.assign(reinterpret_cast<const char*>(line.data()) + GAME_PREFIX.size(),
                            line.size() - GAME_PREFIX.size());
  // From here on at never exceeds n: the newline was found inside the bytes, and each length is
  // checked before at moves on. The unsigned subtraction in the loop condition therefore doesn't
  // wrap.
  std::size_t at = static_cast<std::size_t>(line_end - bytes.begin()) + 1;
  while (n - at >= RECORD_HEADER_SIZE) {
    const std::uint8_t* head = bytes.data() + at;
    Recording::Record record;
    record.time_ms = read_u32(head);
    const std::uint8_t kind = head[4];
    record.code = read_u32(head + 5);
    record.length = read_u32(head + 9);
    record.offset = at + RECORD_HEADER_SIZE;
    // Compared with what is left rather than added to the position, so a huge length can't
    // overflow. With 7 bytes after the header, a length of 7 passes and 8 is refused.
    if (n - at - RECORD_HEADER_SIZE < record.length) return Fail{std::string(ENDS_MID_RECORD)};
    switch (kind) {
      case 0:
        if (auto fits = check_size(record.code, record.length); !fits) return Fail{to_text(fits.error())};
        record.kind = RecordKind::Message;
        break;
      case 1:
        // A pose needs only its header, since the recorder leaves out unused entries; a view has
        // to be a full block, because entry copies that much without looking at the length.
        if (record.length < POSE_HEADER_SIZE) return Fail{std::string(SHORT_POSE)};
        record.kind = RecordKind::Pose;
        break;
      case 2:
        if (record.length < VIEW_BLOCK_SIZE) return Fail{std::string(SHORT_VIEW)};
        record.kind = RecordKind::View;
        break;
      default: return Fail{fill_message(UNKNOWN_RECORD_TAG, std::to_string(kind))};
    }
    recording.records_.push_back(record);
    at += RECORD_HEADER_SIZE + record.length;
  }
  // Moved last, since head points into bytes while the loop runs. The records hold offsets, not
  // pointers, so they stay valid after the move.
  recording.bytes_ = std::move(bytes);
  return recording;
}

korvex::Result<Recording, std::string> read_recording(std::string_view path) {
  const std::string where(path);
  auto bytes = recording_file::read_all(where);
  // Both failures get the path in front, as in "run.rec: short pose".
  if (!bytes) return korvex::Err<std::string>{fill_message(PATH_ERROR, where, bytes.error())};
  auto recording = parse_recording(std::move(*bytes));
  if (!recording) return korvex::Err<std::string>{fill_message(PATH_ERROR, where, recording.error())};
  return recording;
}

}  // namespace korvex_protocol
