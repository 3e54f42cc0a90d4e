/*
 * Tests a recorder that writes timed messages, poses and views, and the parser that reads them
 * back. The writing tests use an in-memory sink and a hand-moved clock: the recorder holds the
 * sink and a clock function, while the test keeps shared pointers to the same output and time, so
 * it can change both under a live recorder. The file tests use real folders under the temporary
 * directory, and the parsing tests build their input byte by byte. Records are buffered, so a test
 * closes the recorder before it parses the output.
 */
#include "korvex/protocol/recording.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "korvex/base/system.hpp"

namespace {

using namespace korvex_protocol;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A clock the test moves by hand.
struct FakeClock {
  // Behind a shared pointer, so that a recorder built earlier sees later moves. The starting point
  // doesn't matter, since recorded times count from the first record.
  std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(Clock::time_point{} + 1000h);
  Recorder::Clock fn() const {
    // Captures a copy of the pointer, not of the time, so the function stays valid even if it
    // outlives the FakeClock.
    return [now = now] { return *now; };
  }
  void advance(Clock::duration d) { *now += d; }
};

// Keeps what a recorder writes in memory; fails on demand.
struct MemoryOutput {
  std::vector<std::uint8_t> bytes;
  int fail_writes = 0;  // the next n writes fail after writing half their bytes
  bool fail_truncate = false;
  bool committed = false;
  bool discarded = false;
};

// The recorder owns its sink, so the state a test wants to see lives in the shared MemoryOutput
// and outlasts the recorder.
class MemorySink final : public RecordSink {
 public:
  explicit MemorySink(std::shared_ptr<MemoryOutput> out) : out_(std::move(out)) {}
  korvex::Result<void, std::string> write(std::span<const std::uint8_t> bytes) override {
    if (out_->fail_writes > 0) {
      // Counts down per call, so fail_writes = 1 fails one write and lets the next succeed. Half
      // the bytes stay behind, rounded down: of a 29-byte record 14 are left, a whole 13-byte
      // header and one byte of payload.
      --out_->fail_writes;
      out_->bytes.insert(out_->bytes.end(), bytes.begin(), bytes.begin() + bytes.size() / 2);
      return korvex::Err<std::string>{std::string("No space left on device")};
    }
    out_->bytes.insert(out_->bytes.end(), bytes.begin(), bytes.end());
    return korvex::ok();
  }
  korvex::Result<void, std::string> truncate(std::uint64_t length) override {
    if (out_->fail_truncate) return korvex::Err<std::string>{std::string("Input/output error")};
    out_->bytes.resize(length);
    return korvex::ok();
  }
  korvex::Result<void, std::string> commit() override {
    out_->committed = true;
    return korvex::ok();
  }
  void discard() noexcept override { out_->discarded = true; }

 private:
  std::shared_ptr<MemoryOutput> out_;
};

Recorder memory_recorder(const std::shared_ptr<MemoryOutput>& out, const FakeClock& clock,
                         std::string_view game = "demo") {
  auto recorder = Recorder::over(std::make_unique<MemorySink>(out), game, clock.fn());
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and doesn't
  // compile in a function that returns one.
  EXPECT_TRUE(recorder);
  return std::move(*recorder);
}

PoseBlock pose_with(std::uint32_t entry_count, std::uint8_t fill) {
  PoseBlock pose{};
  // The fill comes first, since the count at bytes 56 to 59 has to overwrite it. Entries start at
  // byte 60 and take 40 bytes each.
  std::fill(pose.begin(), pose.end(), fill);
  std::memcpy(pose.data() + 56, &entry_count, 4);
  return pose;
}

// A record header and payload as the format lays them out.
std::string record(std::uint32_t ms, std::uint8_t kind, std::uint32_t code, std::string_view payload,
                   std::int64_t stated_length = -1) {
  // Time (4 bytes), kind (1), code (4) and payload length (4). Code and length start at the
  // unaligned offsets 5 and 9, hence memcpy, which writes the host's byte order.
  std::string out(13, '\0');
  // A negative stated_length means the true payload size. The parameter has 64 bits so that a
  // false length up to 0xFFFFFFFF still fits beside that marker.
  const auto length =
      stated_length < 0 ? static_cast<std::uint32_t>(payload.size()) : static_cast<std::uint32_t>(stated_length);
  std::memcpy(out.data(), &ms, 4);
  out[4] = static_cast<char>(kind);
  std::memcpy(out.data() + 5, &code, 4);
  std::memcpy(out.data() + 9, &length, 4);
  return out + std::string(payload);
}

const std::string HEAD = "KORVEXREC 1\ngame demo\n";

// ---- writing -------------------------------------------------------------------

TEST(Recorder, EmptyRecordingIsTheTwoHeaderLines) {
  auto out = std::make_shared<MemoryOutput>();
  FakeClock clock;
  {
    // Leaving the scope destroys the recorder without a close(), and the header lines must still
    // be written and committed.
    auto recorder = memory_recorder(out, clock, "fake.cube");
    EXPECT_EQ(recorder.records(), 0u);
  }
  EXPECT_EQ(text_of(out->bytes), "KORVEXREC 1\ngame fake.cube\n");
  EXPECT_TRUE(out->committed);
}

TEST(Recorder, TimesCountFromTheFirstRecordAndSaturate) {
  auto out = std::make_shared<MemoryOutput>();
  FakeClock clock;
  auto recorder = memory_recorder(out, clock);
  clock.advance(5min);  // opened minutes before anything arrives
  recorder.record_message(Died{1, 2});
  // The second record comes 1500.999 ms after the first; the fraction is cut, not rounded, giving
  // 1500.
  clock.advance(1500ms + 999us);
  recorder.record_message(Died{3, 4});
  // 50 days are 4,320,000,000 ms, above the 4,294,967,295 that a 32-bit time holds. The time stays
  // at that maximum instead of wrapping to about 25 million.
  clock.advance(std::chrono::hours(24 * 50));  // past 2^32 ms
  recorder.record_message(Died{5, 6});
  ASSERT_TRUE(recorder.close());

  auto recording = parse_recording(out->bytes);
  ASSERT_TRUE(recording) << recording.error();
  ASSERT_EQ(recording->size(), 3u);
  EXPECT_EQ(recording->time_ms(0), 0u);
  EXPECT_EQ(recording->time_ms(1), 1500u);
  EXPECT_EQ(recording->time_ms(2), 0xFFFFFFFFu);
}

TEST(Recorder, RecordsOnlyTheGuestsWorldAndEvents) {
  auto out = std::make_shared<MemoryOutput>();
  FakeClock clock;
  auto recorder = memory_recorder(out, clock);
  // The Unknown carries 0x101, a code the parser knows as a 24-byte message. It is passed over all
  // the same, so the code alone doesn't decide what is recorded.
  const Message passed_over[] = {Sleep{},      Wake{},      QueryReply{{1, 1, 0}, "x"},
                                 MeshPart{},   MeshClear{}, ActionResult{},
                                 BulkStream{}, RawInput{},  Unknown{0x101, {1, 2}}};
  for (const auto& m : passed_over) recorder.record_message(m);
  EXPECT_EQ(recorder.records(), 0u);
  const Message kept[] = {Damage{}, ItemUsed{}, Spawned{}, Died{}, Custom{}, CollisionChunk{}, EntityList{}};
  for (const auto& m : kept) recorder.record_message(m);
  EXPECT_EQ(recorder.records(), 7u);
}

TEST(Recorder, PoseKeepsItsHeaderAndCountedEntries) {
  auto out = std::make_shared<MemoryOutput>();
  FakeClock clock;
  auto recorder = memory_recorder(out, clock);
  recorder.record_pose(pose_with(0, 1));
  // A count above 64 is held to 64, so this pose takes 60 + 64 * 40 = 2620 bytes. The count of 3
  // gives 60 + 3 * 40 = 180, and the count of 0 leaves just the 60-byte header.
  recorder.record_pose(pose_with(200, 2));
  recorder.record_pose(pose_with(3, 3));
  ASSERT_TRUE(recorder.close());
  auto recording = parse_recording(out->bytes);
  ASSERT_TRUE(recording) << recording.error();
  ASSERT_EQ(recording->size(), 3u);
  EXPECT_EQ(recording->payload(0).size(), 60u);
  EXPECT_EQ(recording->payload(1).size(), 2620u);
  EXPECT_EQ(recording->payload(2).size(), 180u);
  // Read back: the recorded bytes, zeros after them.
  const auto pose = std::get<PoseBlock>(recording->entry(2).item);
  EXPECT_EQ(pose[179], 3);
  EXPECT_EQ(pose[180], 0);
  EXPECT_EQ(pose[2623], 0);
}

TEST(Recorder, WrittenAndReadBackEqual) {
  auto out = std::make_shared<MemoryOutput>();
  FakeClock clock;
  auto recorder = memory_recorder(out, clock);
  EntityInfo info{};
  info.entity = 9;
  info.health = 3;
  std::vector<Triangle> many(300, Triangle{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});  // larger than the buffer
  ViewBlock view{};
  view[0] = 1;
  view[39] = 0xEE;
  // The first time must be 0, because the recorder counts from its first record: had it been 5,
  // the times would read back 5 lower.
  std::vector<RecordingEntry> want = {
      {0, Message(Damage{1, 2, 3.5f, 4})},
      {10, Message(ItemUsed{5, 6, {'k', 'e', 'y'}})},
      {20, Message(Spawned{7, {{1, 2, 3}, {0, 0, 0, 1}, {1, 1, 1}}, {'o', 'r', 'c'}})},
      {30, Message(Died{8, 9})},
      {40, Message(Custom{{'n'}, {'d'}})},
      {50, Message(CollisionChunk{{1, 2, 3, 4, 16.0f, 300}, many})},
      {60, Message(EntityList{{1, 0, 1}, {info, info}})},
      {70, pose_with(2, 7)},
      {80, view},
  };
  // pose_with(2, 7) puts 7 in the whole block, but a count of 2 records 60 + 2 * 40 = 140 bytes
  // and the reader pads with zeros. Without the same zero tail here, the final comparison would
  // fail.
  for (auto& entry : want) {
    if (auto* pose = std::get_if<PoseBlock>(&entry.item)) std::fill(pose->begin() + 140, pose->end(), 0);
  }
  // Sets the time outright instead of advancing it, so an entry's time is its distance from the
  // first. An item holds one type at a time, so one of the three record calls runs per entry.
  for (const auto& entry : want) {
    *clock.now = Clock::time_point{} + 1000h + std::chrono::milliseconds(entry.time_ms);
    if (const auto* m = std::get_if<Message>(&entry.item)) recorder.record_message(*m);
    if (const auto* p = std::get_if<PoseBlock>(&entry.item)) recorder.record_pose(*p);
    if (const auto* v = std::get_if<ViewBlock>(&entry.item)) recorder.record_view(*v);
  }
  EXPECT_EQ(recorder.records(), want.size());
  ASSERT_TRUE(recorder.close());

  auto recording = parse_recording(out->bytes);
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_EQ(recording->game_id(), "demo");
  EXPECT_EQ(recording->entries(), want);
}

TEST(Recorder, FailedWriteLosesOnlyThatRecordAndTheFileStillReads) {
  auto out = std::make_shared<MemoryOutput>();
  FakeClock clock;
  auto recorder = memory_recorder(out, clock);
  recorder.record_message(Died{1, 1});
  // Puts the first record into the output now, so that the failure set up below hits the chunk and
  // not this buffered record.
  ASSERT_TRUE(recorder.flush());
  std::vector<Triangle> big(400);  // written straight through
  out->fail_writes = 1;
  // The failed write leaves half of the chunk in the output. The recorder has to cut that half off
  // again, or the records that follow would be read as part of the chunk.
  recorder.record_message(CollisionChunk{{}, big});
  EXPECT_EQ(recorder.records(), 1u);
  recorder.record_message(Died{2, 2});
  out->fail_writes = 1;  // the flush of the buffer fails: its records are lost
  EXPECT_FALSE(recorder.flush());
  EXPECT_EQ(recorder.records(), 1u);
  recorder.record_message(Died{3, 3});
  ASSERT_TRUE(recorder.close());
  EXPECT_EQ(recorder.records(), 2u);

  auto recording = parse_recording(out->bytes);
  ASSERT_TRUE(recording) << recording.error();
  ASSERT_EQ(recording->size(), 2u);
  EXPECT_EQ(std::get<Message>(recording->entry(0).item), Message(Died{1, 1}));
  EXPECT_EQ(std::get<Message>(recording->entry(1).item), Message(Died{3, 3}));
}

TEST(Recorder, TornFileThatCannotBeCutIsNotKept) {
  auto out = std::make_shared<MemoryOutput>();
  FakeClock clock;
  auto recorder = memory_recorder(out, clock);
  recorder.record_message(Died{1, 1});
  // Both faults are needed: the write leaves a torn record, and the cut that would repair it fails
  // too. Anything appended after the torn part couldn't be read back, so the recorder takes no
  // more records.
  out->fail_writes = 1;
  out->fail_truncate = true;
  EXPECT_FALSE(recorder.flush());
  recorder.record_message(Died{2, 2});  // ignored from now on
  auto closed = recorder.close();
  ASSERT_FALSE(closed);
  // The text is the truncate's, not the write's "No space left on device", and close() still
  // reports it although the failure arose in flush().
  EXPECT_EQ(closed.error(), "Input/output error");
  EXPECT_TRUE(out->discarded);
  EXPECT_FALSE(out->committed);
}

TEST(Recorder, ChannelBlocksGoInAsTheirBytes) {
  auto out = std::make_shared<MemoryOutput>();
  FakeClock clock;
  auto recorder = memory_recorder(out, clock);
  Pose pose{};
  pose.pose_id = 5;
  pose.transform.position = {1, 2, 3};
  pose.entry_count = 1;
  pose.entries[0].fill(9);
  pose.entries[1].fill(8);  // beyond the count: not recorded
  View view{};
  view.view_id = 6;
  view.fov = 70;
  recorder.record_pose(pose);
  recorder.record_view(view);
  ASSERT_TRUE(recorder.close());
  auto recording = parse_recording(out->bytes);
  ASSERT_TRUE(recording) << recording.error();
  ASSERT_EQ(recording->size(), 2u);
  // The 60-byte header plus one 40-byte entry.
  EXPECT_EQ(recording->payload(0).size(), 100u);
  const auto back = pose_from(std::get<PoseBlock>(recording->entry(0).item));
  EXPECT_EQ(back.pose_id, 5u);
  EXPECT_EQ(back.transform.position, (Vec3{1, 2, 3}));
  EXPECT_EQ(back.entries[0][39], 9);
  // The 8s of the second entry lay beyond the count, so they come back as zeros.
  EXPECT_EQ(back.entries[1][0], 0);
  const auto view_back = view_from(std::get<ViewBlock>(recording->entry(1).item));
  EXPECT_EQ(view_back.view_id, 6u);
  EXPECT_EQ(view_back.fov, 70.0f);
}

// ---- files ---------------------------------------------------------------------

class RecordingFiles : public ::testing::Test {
 protected:
  // Process id and test name together keep tests apart when several processes run them at once. A
  // stopped run may have left a folder of the same name, so it is removed first.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("korvex_recording_test_" + std::to_string(korvex_base::system::current_process_id()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  // Runs after the test body has returned and its local recorders are destroyed, so they no longer
  // hold or move files in the folder.
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  // Binary mode keeps line feeds unchanged on systems that translate them. A file that can't be
  // opened reads as an empty string.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The temporary stream closes at the end of the statement, so the content is written out before
  // the test goes on. An existing file is replaced; a missing folder isn't created.
  static void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  std::filesystem::path folder_;
};

TEST_F(RecordingFiles, WrittenBesideThePathAndPutInPlaceWhenClosed) {
  const auto target = path("deep/er/session.rec");  // the folders do not exist yet
  auto recorder = Recorder::create(target, "fake.cube");
  ASSERT_TRUE(recorder) << recorder.error();
  recorder->record_message(Died{7, 3});
  // The flushed bytes go to a file beside the target, so the target must still be absent although
  // data has been written.
  ASSERT_TRUE(recorder->flush());
  EXPECT_FALSE(std::filesystem::exists(target));
  ASSERT_TRUE(recorder->close());
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_ / "deep/er"), {}), 1);  // no leftovers

  auto recording = read_recording(target);
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_EQ(recording->game_id(), "fake.cube");
  ASSERT_EQ(recording->size(), 1u);
  EXPECT_EQ(std::get<Message>(recording->entry(0).item), Message(Died{7, 3}));
}

TEST_F(RecordingFiles, EarlierFileStaysUntilTheNewOneIsComplete) {
  const auto target = path("session.rec");
  write(target, HEAD);
  {
    auto recorder = Recorder::create(target, "other");
    ASSERT_TRUE(recorder);
    // Creating the new recorder must leave the file at the target as it is; the old content stays
    // readable while the new recording is open.
    EXPECT_EQ(read(target), HEAD);
  }  // dropping closes
  EXPECT_EQ(read(target), "KORVEXREC 1\ngame other\n");
}

TEST_F(RecordingFiles, RecordingThatCannotBePutInPlaceIsKept) {
  const auto target = path("session.rec");
  auto recorder = Recorder::create(target, "demo");
  ASSERT_TRUE(recorder);
  recorder->record_message(Died{1, 2});
  // The name now belongs to a folder with something in it, which a file can't replace, so close()
  // fails when it puts the recording in place.
  std::filesystem::create_directories(folder_ / "session.rec" / "inside");  // something took the name
  auto closed = recorder->close();
  ASSERT_FALSE(closed);
  // The error ends with the words "stays in ", the path and a closing parenthesis. Adding 9 skips
  // the words, and the parenthesis is cut off when the file is read below.
  const auto kept = closed.error().substr(closed.error().rfind("stays in ") + 9);
  ASSERT_EQ(closed.error().back(), ')');
  auto recording = read_recording(kept.substr(0, kept.size() - 1));
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_EQ(recording->size(), 1u);
}

// The file a recording is written into beside its path is always a new one:
// a link planted at the names it would take (another program can guess them)
// is passed over, never written through, and stays as it was.
TEST_F(RecordingFiles, ALinkAtTheNameOfTheFileBesideThePathIsNeverWrittenThrough) {
  const auto target = path("session.rec");
  std::string first;
  {
    // While this recorder is open, the folder holds just its partial file, so the loop finds that
    // name. Leaving the scope closes the recorder, which moves the file to session.rec and frees
    // the name.
    auto recorder = Recorder::create(target, "demo");
    ASSERT_TRUE(recorder) << recorder.error();
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) first = entry.path().filename().string();
  }
  // "session.rec.{pid}-{n}.partial": the next recordings take n + 1, n + 2, ...
  const std::size_t dash = first.rfind('-');
  const std::size_t dot = first.rfind(".partial");
  ASSERT_NE(dash, std::string::npos) << first;
  ASSERT_NE(dot, std::string::npos) << first;
  // The number lies between the last dash and the suffix: in session.rec.4242-0.partial the dash
  // is at index 16 and the suffix at 18, so one character is read and n is 0.
  const std::uint64_t n = std::stoull(first.substr(dash + 1, dot - dash - 1));
  const auto outside = path("outside.txt");
  write(outside, "someone else's");
  // Links on four names in a row make the recorder pass over several, so a single retry wouldn't
  // be enough.
  for (std::uint64_t next = n + 1; next <= n + 4; ++next) {
    const auto name = first.substr(0, dash + 1) + std::to_string(next) + ".partial";
    std::error_code error;
    std::filesystem::create_symlink(outside, folder_ / name, error);
    // Making links can need a privilege the test doesn't have, for instance on Windows. The test
    // is then skipped, not failed.
    if (error) GTEST_SKIP() << "this system makes no links: " << error.message();
  }
  auto recorder = Recorder::create(target, "demo");
  ASSERT_TRUE(recorder) << recorder.error();
  recorder->record_message(Died{7, 3});
  ASSERT_TRUE(recorder->close());
  EXPECT_EQ(read(outside), "someone else's");
  auto recording = read_recording(target);
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_EQ(recording->size(), 1u);
  for (std::uint64_t next = n + 1; next <= n + 4; ++next) {
    const auto name = first.substr(0, dash + 1) + std::to_string(next) + ".partial";
    // is_symlink looks at the link itself without following it, so a link replaced by a plain file
    // would show here.
    EXPECT_TRUE(std::filesystem::is_symlink(folder_ / name)) << name;
  }
}

TEST_F(RecordingFiles, UncreatablePathGivesTheSystemsText) {
  write(path("plain_file"), "x");
  auto recorder = Recorder::create(path("plain_file/session.rec"), "demo");  // a file where a folder should be
  ASSERT_FALSE(recorder);
  EXPECT_FALSE(recorder.error().empty());
}

TEST_F(RecordingFiles, FolderIsNotARecordingPath) {
  std::filesystem::create_directories(folder_ / "taken");
  // The form with a slash has an empty file name, so a file written beside that path would land
  // inside the folder. The count at the end checks that none is left there.
  for (const auto& target : {path("taken"), path("taken") + "/"}) {
    auto recorder = Recorder::create(target, "demo");
    ASSERT_FALSE(recorder) << target;
    EXPECT_FALSE(recorder.error().empty());
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_ / "taken"), {}), 0);
}

TEST_F(RecordingFiles, ReadErrorsNameThePath) {
  const auto missing = path("missing.rec");
  auto none = read_recording(missing);
  ASSERT_FALSE(none);
  // Searching backwards from position 0 can match just at the start, so this tests for a prefix.
  // The next check asks for some text after it, whose wording depends on the system.
  EXPECT_EQ(none.error().rfind(missing + ": ", 0), 0u) << none.error();
  EXPECT_GT(none.error().size(), missing.size() + 2);

  const auto bad = path("bad.rec");
  write(bad, "KORVEXREC 2\n");
  auto refused = read_recording(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), bad + ": not a Korvex recording (no KORVEXREC 1 header)");
}

// ---- reading -------------------------------------------------------------------

struct ParseCase {
  const char* what;
  std::string file;
  std::string error;  // empty: reads
};

TEST(ParseRecording, RefusesWhatIsNotARecording) {
  // Sixteen bytes are the right payload size for code 0x104.
  const std::string died(16, '\0');
  // The line is checked as text before its "game " prefix, so the 0xFF case gives the text error.
  // Twelve stray bytes are one short of a record header and are ignored, while a whole header with
  // too little payload is refused. A length of 0xFFFFFFFF would wrap if it were added to an offset
  // in 32 bits. A pose needs at least 60 bytes and a view 40, so 59 and 39 fail. In the errors,
  // 0x101 appears as 257 and 0x301 as 769.
  const ParseCase cases[] = {
      {"header and game line only", HEAD, ""},
      {"too short", "KORVEXREC", "not a Korvex recording (no KORVEXREC 1 header)"},
      {"empty", "", "not a Korvex recording (no KORVEXREC 1 header)"},
      {"carriage return", "KORVEXREC 1\r\ngame demo\n", "not a Korvex recording (no KORVEXREC 1 header)"},
      {"other version", "KORVEXREC 2\ngame demo\n", "not a Korvex recording (no KORVEXREC 1 header)"},
      {"no further line feed", "KORVEXREC 1\ngame demo", "no game line"},
      {"no blank after game", "KORVEXREC 1\ngamedemo\n", "no game line"},
      {"not game", "KORVEXREC 1\nname demo\n", "no game line"},
      {"too short a game line", "KORVEXREC 1\ngame\n", "no game line"},
      {"game line not UTF-8", "KORVEXREC 1\n\xFFgame demo\n", "the game line isn't text"},
      {"game line with a bad byte", "KORVEXREC 1\ngame d\xC3\n", "the game line isn't text"},
      {"twelve stray bytes", HEAD + record(0, 0, 0x104, died) + std::string(12, 'z'), ""},
      {"length past the end", HEAD + record(0, 0, 0x104, died, 17), "the recording ends in the middle of a record"},
      {"huge length", HEAD + record(0, 0, 0x104, "", 0xFFFFFFFF), "the recording ends in the middle of a record"},
      {"short pose", HEAD + record(0, 1, 0, std::string(59, '\0')), "short pose"},
      {"short view", HEAD + record(0, 2, 0, std::string(39, '\0')), "short view"},
      {"record tag 7", HEAD + record(0, 7, 0, ""), "unknown record tag 7"},
      {"record tag 255", HEAD + record(0, 255, 0, ""), "unknown record tag 255"},
      {"wrong size", HEAD + record(0, 0, 0x101, std::string(10, '\0')),
       "WrongSize { kind: 257, expected: 24, got: 10 }"},
      {"bad list", HEAD + record(0, 0, 0x301, std::string(25, '\0')), "WrongSize { kind: 769, expected: 24, got: 25 }"},
      {"good then bad", HEAD + record(0, 0, 0x104, died) + record(5, 9, 0, ""), "unknown record tag 9"},
      {"unknown code", HEAD + record(0, 0, 0x400, "abc"), ""},
  };
  for (const auto& c : cases) {
    // Names the row in failure messages. A failed ASSERT leaves the whole test, so the rows after
    // it don't run.
    SCOPED_TRACE(c.what);
    auto recording = parse_recording(bytes_of(c.file));
    if (c.error.empty()) {
      EXPECT_TRUE(recording) << recording.error();
    } else {
      ASSERT_FALSE(recording);
      EXPECT_EQ(recording.error(), c.error);
    }
  }
}

TEST(ParseRecording, GameIdIsTheRestOfTheLineByteForByte) {
  struct {
    std::string line, id;
  } cases[] = {{"game demo", "demo"}, {"game ", ""}, {"game a b\r", "a b\r"}, {"game caf\xC3\xA9", "caf\xC3\xA9"}};
  // The id may be empty, and blanks and a trailing carriage return stay part of it. The bytes C3
  // A9 are one UTF-8 letter and come back undecoded.
  for (const auto& c : cases) {
    auto recording = parse_recording(bytes_of("KORVEXREC 1\n" + c.line + "\n"));
    ASSERT_TRUE(recording) << recording.error();
    EXPECT_EQ(recording->game_id(), c.id);
    EXPECT_TRUE(recording->empty());
  }
}

TEST(ParseRecording, BlocksAreCutOrPadded) {
  // Both payloads are longer than their blocks, and the surplus is dropped without an error: a
  // view of 41 bytes keeps 40.
  std::string long_pose(3000, '\x05');
  std::string view(41, '\x06');
  auto recording =
      parse_recording(bytes_of(HEAD + record(1, 1, 0, long_pose) + record(2, 2, 0, view) + record(3, 0, 0x400, "xyz")));
  ASSERT_TRUE(recording) << recording.error();
  ASSERT_EQ(recording->size(), 3u);
  const auto pose = std::get<PoseBlock>(recording->entry(0).item);
  // The count field of this pose reads 0x05050505, yet byte 2623 is filled: the reader goes by the
  // payload's length, not by the count.
  EXPECT_EQ(pose[2623], 5);
  ViewBlock sixes;
  sixes.fill(6);
  EXPECT_EQ(std::get<ViewBlock>(recording->entry(1).item), sixes);
  // A code the parser doesn't know is kept with its bytes instead of being refused.
  EXPECT_EQ(std::get<Message>(recording->entry(2).item), Message(Unknown{0x400, {'x', 'y', 'z'}}));
  EXPECT_EQ(recording->time_ms(2), 3u);
}

}  // namespace
