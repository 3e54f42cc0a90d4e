// `router conform` without a game: its words, the port rules, the launch
// recipe, the test camera, the host's tick over its link (the guest's side a
// guest channel of the test's, claimed from the host's discovery table), the
// verdict line, and a run beside a table that already exists.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "korvex/base/system.hpp"
#include "korvex/cli/conform/conform_command.hpp"
#include "korvex/cli/conform/game_start.hpp"
#include "korvex/cli/conform/picture_check.hpp"
#include "korvex/content/publish/short_texts.hpp"
#include "korvex/tooling/conformance/report.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/ring.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_cli::conform {
namespace {

namespace kp = korvex_protocol;
namespace cf = korvex_tooling::conformance;
using korvex_core::manifest::BlockManifest;
using korvex_core::manifest::Launch;

const std::filesystem::path FIXTURES = std::filesystem::path(KORVEX_CLI_FIXTURES) / "conform";

// The process id keeps test programs running at once apart, and the counter keeps calls within one
// program apart: in process 40 the first call with `Layer` gives
// `Local\Korvex_Layer_conform_40_1`. Ask once and keep the result, since a second call names
// something else.
std::string private_name(std::string_view what) {
  static int counter = 0;
  return fmt::format("Local\\Korvex_{}_conform_{}_{}", what, korvex_base::system::current_process_id(), ++counter);
}

TEST(ConformArgs, Words) {
  // A row with an `error` is compared by its message alone; the fields after it are read only for
  // rows that parse.
  struct Case {
    std::vector<std::string> words;
    std::string error;  // empty: parses
    float wait = 120;
    bool start = false;
    bool json = false;
    std::string folder;
  };
  const std::string usage(conform_usage_text());
  // A repeated `--wait` takes the last value, and `--routers` is no option here, so it is taken as
  // the folder. Negative, infinite and NaN waits are refused, and so is 1e300, which is finite as
  // a double but too large for a float.
  const std::vector<Case> cases = {
      {{"r"}, "", 120, false, false, "r"},
      {{"--json", "r", "--start", "--wait", "2.5"}, "", 2.5f, true, true, "r"},
      {{"r", "--wait", "3", "--wait", "0.25"}, "", 0.25f, false, false, "r"},
      {{"--routers"}, "", 120, false, false, "--routers"},
      {{"r", "--wait"}, "--wait needs seconds"},
      {{"r", "--wait", "soon"}, "--wait needs seconds"},
      {{"r", "--wait", "-1"}, "--wait needs seconds"},
      {{"r", "--wait", "inf"}, "--wait needs seconds"},
      {{"r", "--wait", "nan"}, "--wait needs seconds"},
      {{"r", "--wait", "1e300"}, "--wait needs seconds"},
      {{"r", "s"}, "unexpected argument `s`\n" + usage},
      {{"--start"}, "expected a router's folder\n" + usage},
  };
  for (const Case& c : cases) {
    auto parsed = parse_conform_args(c.words);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed) << c.words.back();
      EXPECT_EQ(parsed.error(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->folder.string(), c.folder);
    EXPECT_FLOAT_EQ(parsed->wait, c.wait);
    EXPECT_EQ(parsed->start, c.start);
    EXPECT_EQ(parsed->json, c.json);
  }
  // Pins the length of the usage text, so a change of its wording that alters the length has to
  // change this number too.
  EXPECT_EQ(usage.size(), 420u);
}

TEST(ConformPorts, GivesDepthAndUnits) {
  BlockManifest block;
  // A port is matched by its whole name before the colon: `layer:color+depth` gives `layer`, while
  // `collisions` doesn't give `collision`.
  block.gives = {"layer:color+depth", "entities", "collisions"};
  EXPECT_TRUE(block_gives_port(block, "layer"));
  EXPECT_TRUE(block_gives_port(block, "entities"));
  EXPECT_FALSE(block_gives_port(block, "collision")) << "a longer word is another port";
  EXPECT_FALSE(block_gives_port(block, "pose"));

  // Depth counts only as a part listed after `layer:`. The word alone, or after another port's
  // name, doesn't make a depth picture.
  const std::pair<std::string_view, bool> depth[] = {
      {"layer:color+depth", true}, {"layer:depth", true}, {"layer:color", false}, {"layer", false}, {"depth", false},
      {"entities:depth", false}};
  for (const auto& [port, has] : depth) EXPECT_EQ(port_has_depth(port), has) << port;

  // Unknown units fall back to 1, that is metres, without an error. The match is case-sensitive,
  // so `CM` is unknown and gives 1 instead of 0.01.
  const std::pair<std::string_view, float> units[] = {{"cm", 0.01f},    {"unreal", 0.01f}, {"mm", 0.001f},
                                                      {"in", 0.0254f},  {"ft", 0.3048f},   {"m", 1.0f},
                                                      {"parsec", 1.0f}, {"CM", 1.0f}};
  for (const auto& [length, metres] : units) EXPECT_FLOAT_EQ(meters_per_unit(length), metres) << length;
}

TEST(ConformLaunch, Resolution) {
  korvex_core::setup::Placeholders folders;
  // Only `tools` is filled in. The game's folder stays unset, so a `{game}` that gets expanded
  // ends in an error, which is how the rows below tell whether it was.
  folders.tools = "/opt/tools";
  struct Case {
    Launch launch;
    std::string error;
    std::string url;
    std::string exe;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      // The store address first: {game} in exe and args is never expanded.
      {{.steam_app = 620, .exe = "{game}/x.exe", .args = {"{game}"}}, "", "steam://rungameid/620"},
      {{.args = {"a"}}, "the launch recipe has no exe"},
      {{.exe = "{tools}/guest", .args = {"--a", "{tools}"}}, "", "", "/opt/tools/guest", {"--a", "/opt/tools"}},
      {{.exe = "{game}/x.exe"},
       "`{game}/x.exe` uses {game}, the game's folder, but Korvex didn't find the game on this PC (see "
       "[router.detect])"},
      // The first argument that fails ends it, whatever comes after.
      {{.exe = "{tools}/guest", .args = {"ok", "{game}/a", "%KORVEX_CONFORM_NEVER_SET%"}},
       "`{game}/a` uses {game}, the game's folder, but Korvex didn't find the game on this PC (see "
       "[router.detect])"},
  };
  // A row is judged by the first of error and url that it fills in, otherwise as a program.
  // `std::get` throws if the target holds the other kind, so a wrong kind fails the test too.
  for (const Case& c : cases) {
    auto target = resolve_launch_target(c.launch, folders);
    if (!c.error.empty()) {
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error(), c.error);
    } else if (!c.url.empty()) {
      ASSERT_TRUE(target) << target.error();
      EXPECT_EQ(std::get<korvex_host::sessions::LaunchUrl>(*target).url, c.url);
    } else {
      ASSERT_TRUE(target) << target.error();
      const auto& program = std::get<korvex_host::sessions::LaunchProgram>(*target);
      EXPECT_EQ(program.exe, c.exe);
      EXPECT_EQ(program.args, c.args);
    }
  }
}

// Each case changes one thing in its own copy of a manifest that loads, so the error can only come
// from that change: no recipe, a setting no block sets, and a program that isn't there.
TEST(ConformLaunch, StartStepErrors) {
  auto manifest = korvex_core::manifest::load_router_manifest(FIXTURES / "absent" / "router.toml");
  ASSERT_TRUE(manifest) << manifest.error();

  auto without = *manifest;
  without.router.launch.reset();
  auto none = start_router_game(FIXTURES / "absent", without);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the router has no [router.launch]");

  auto unset = *manifest;
  unset.router.launch->args = {"{setting.speed}"};
  auto setting = start_router_game(FIXTURES / "absent", unset);
  ASSERT_FALSE(setting);
  EXPECT_EQ(setting.error(), "the launch recipe uses {setting.speed}, which no block of the game sets");

  auto missing = *manifest;
  // `{router}` has to expand for this to get as far as starting a program; the error then carries
  // the path that was tried, with the reason after it.
  missing.router.launch->exe = "{router}/no_such_program";
  auto started = start_router_game(FIXTURES / "absent", missing);
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("starting ")) << started.error();
  EXPECT_NE(started.error().find("no_such_program: "), std::string::npos) << started.error();
#ifndef _WIN32
  // The system's words alone: a Windows code means nothing here.
  EXPECT_TRUE(started.error().ends_with("no_such_program: " + korvex_base::system::errno_text(ENOENT)))
      << started.error();
#endif
}

TEST(ConformCamera, Paths) {
  const auto now = Clock::now();
  // The slow orbit starts looking along -Z from 1.7 m up.
  const CameraPose slow = camera_pose({}, 0, now);
  // The matrices are stored column by column: elements 8 to 10 are the camera's Z axis and 12 to
  // 14 its position. A camera looks along its own -Z, so a Z axis of (0, 0, 1) means it looks
  // along the world's -Z.
  EXPECT_NEAR(slow.world[8], 0, 1e-6);
  EXPECT_NEAR(slow.world[10], 1, 1e-6);
  EXPECT_NEAR(slow.world[13], 1.7f, 1e-6);
  // Turning holds still for its first second: the base yaw, 5 degrees down.
  const CameraMode turning{CameraPath::Turning, now, 90 * 0.017453292f, true};
  // The samples stop at 0.99 because the hold lasts one second. The base yaw of 90 degrees and the
  // tilt of 5 (0.08726646 radians) give a Z axis of about (-0.996, 0.087, 0) at all three times.
  for (float seconds : {0.0f, 0.5f, 0.99f}) {
    const auto at = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<float>(seconds));
    const CameraPose still = camera_pose(turning, 0, at);
    // Looking along +X: the camera's Z axis points to -X, tilted up by 5 degrees.
    EXPECT_NEAR(still.world[8], -std::cos(0.08726646f), 1e-5);
    EXPECT_NEAR(still.world[9], std::sin(0.08726646f), 1e-5);
    EXPECT_NEAR(still.world[12], 0, 1e-6) << "the sway starts with the swing";
  }
  // The view matrix and the world matrix are each other's inverse.
  const CameraPose fast = camera_pose({CameraPath::FastOrbit, now, 0, false}, 1.3f, now);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      float sum = 0;
      // With both matrices stored by columns, this is the element at `row` and `column` of view
      // times world, which must be the identity: 1 on the diagonal and 0 elsewhere.
      for (int k = 0; k < 4; ++k) sum += fast.view[k * 4 + row] * fast.world[column * 4 + k];
      EXPECT_NEAR(sum, row == column ? 1.0f : 0.0f, 1e-5);
    }
  }
}

// The conformance host with its link open, and the guest's side: a guest
// channel in this process that claimed the link's offer.
struct HostOverChannel : ::testing::Test {
  // Declared first because `discovery` is built from the name and `host` from `discovery`; members
  // are initialised in this order and destroyed in the reverse one.
  std::string table_name = private_name("Discovery");
  kp::HostDiscovery discovery{table_name};
  ConformanceHost host{discovery};
  // Empty until `SetUp` fills it, since there is no offer to claim before the host has opened its
  // link.
  std::optional<kp::GuestChannel> channel;
  // The order is fixed: the table has to exist before the host can offer its link in it, and the
  // offer has to be there before the guest can claim it. Both sides must use the same name,
  // `conform.test`. An empty result from `open` means success.
  void SetUp() override {
    ASSERT_TRUE(discovery.make());
    ASSERT_EQ(host.open("conform.test", {}), std::nullopt);
    auto claimed = kp::Discovery::claim(table_name, "conform.test");
    ASSERT_TRUE(claimed) << claimed.error().text();
    auto opened = kp::GuestChannel::open(*claimed);
    ASSERT_TRUE(opened) << opened.error().text();
    channel = std::move(*opened);
  }
  // gtest calls this even when `SetUp` stopped early, so the link may be closed without ever
  // having been opened.
  void TearDown() override { host.link().close(); }
  // A failed ASSERT leaves only this helper, not the test that called it. Anything but `Sent` is a
  // failure, so a message that didn't get into the ring isn't mistaken for one the host ignored.
  void guest_sends(const kp::Message& message) { ASSERT_EQ(channel->send(message), kp::ring::PushResult::Sent); }
  static kp::EntityInfo entity(std::uint64_t id, std::string_view kind, float x) {
    kp::EntityInfo info;
    info.entity = id;
    info.transform.position = {x, 0, -4};
    kp::names::write_fixed(info.kind, kind);
    return info;
  }
};

TEST_F(HostOverChannel, TickTalliesWhatTheGuestSends) {
  // One list sent in two messages: part 0 starts it with two entities and part 1 adds a third.
  // `fresh` is another part 0, held back until the second tick.
  kp::EntityList first;
  first.part = 0;
  first.entities = {entity(1, "zombie", 1), entity(2, "rat", 2)};
  kp::EntityList second;
  second.part = 1;
  second.entities = {entity(3, "rat", 3)};
  kp::EntityList fresh;
  fresh.part = 0;
  fresh.entities = {entity(4, "bat", 4)};
  kp::ActionResult done;
  done.request_id = 9200;
  done.ok = 1;
  kp::QueryReply reply;
  reply.request_id = 9003;
  reply.text = "no";
  guest_sends(first);
  guest_sends(second);
  guest_sends(done);
  guest_sends(reply);

  ObservationTally tally;
  // A single tick takes in all four waiting messages, the two lists and the two answers.
  host.tick(tally);
  EXPECT_EQ(host.tick_count(), 1u);
  EXPECT_EQ(tally.entity_lists, 2u);
  // The largest single message, not the joined list: the parts hold 2 and 1 entities, so this is 2
  // while the list below has 3.
  EXPECT_EQ(tally.max_entities, 2u);
  ASSERT_EQ(tally.entities.size(), 3u) << "a later part adds to the list";
  EXPECT_EQ(tally.entities[2].kind, "rat");
  EXPECT_EQ(tally.entities[2].id, 3u);
  EXPECT_FLOAT_EQ(tally.entities[2].position[0], 3);
  // The answers are the link's, by request id.
  EXPECT_EQ(host.link().request_result(9200), 1);
  // `ok` was never set on the reply, so it arrives as a refusal that still carries its text.
  auto answered = host.link().take_query_reply(9003);
  ASSERT_TRUE(answered);
  EXPECT_FALSE(answered->ok);
  EXPECT_EQ(answered->text, "no");
  EXPECT_TRUE(tally.has_something());

  guest_sends(fresh);
  host.tick(tally);
  ASSERT_EQ(tally.entities.size(), 1u) << "part 0 starts the list again";
  EXPECT_EQ(tally.entities[0].kind, "bat");

  // The camera block carries the tick count as its id.
  auto camera = channel->read_camera();
  ASSERT_TRUE(camera);
  // Two ticks have run by now, so the guest reads the id of the latest camera, 2, and not that of
  // the first.
  EXPECT_EQ(camera->camera_id, 2u);
}

// The host takes chunks under the link's rule, as the engine's view does:
// one of another size than the host's is neither counted nor kept.
TEST_F(HostOverChannel, ChunksOfAnotherSizeAreRefused) {
  struct Case {
    float size;
    std::uint64_t counted;
  };
  // 16.0005 is taken as 16, so sizes are compared with a small tolerance. NaN has to be refused as
  // well: each comparison with it is false, so a test that only rejects a difference above the
  // tolerance would let it in.
  const Case cases[] = {{16.0f, 1}, {64.0f, 0}, {16.0005f, 1}, {std::nanf(""), 0}};
  // Each chunk gets its own place, so an accepted one can't replace another. The sizes 16 and
  // 16.0005 land at x 0 and 2, which makes the 2 chunks expected at the end.
  std::int32_t x = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    kp::CollisionChunk chunk;
    chunk.chunk_x = x++;
    chunk.size = c.size;
    chunk.triangles = {{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}};
    chunk.triangle_count = 1;
    guest_sends(chunk);
    // A new tally for each case, so `counted` is what this chunk alone added.
    ObservationTally tally;
    host.tick(tally);
    EXPECT_EQ(tally.collision_chunks, c.counted);
    EXPECT_EQ(tally.has_something(), c.counted > 0);
  }
  EXPECT_EQ(host.collision().chunk_count(), 2u) << "only the chunks of the host's size are kept";
}

TEST_F(HostOverChannel, TickForChecksBeforeEveryTick) {
  // The five seconds are only an upper limit. The condition is asked before the first tick, so one
  // that already holds returns an empty tally at once.
  const ObservationTally none = tick_for(host, std::chrono::seconds(5), [](const ObservationTally&) { return true; });
  EXPECT_EQ(host.tick_count(), 0u) << "a window whose condition holds runs no tick";
  EXPECT_FALSE(none.has_something());

  kp::MeshPart part;
  guest_sends(part);
  // The condition is false on the empty tally, so one tick runs and takes in the mesh part; asked
  // again it holds, and the window ends after that single tick.
  const ObservationTally some =
      tick_for(host, std::chrono::seconds(5), [](const ObservationTally& tally) { return tally.has_something(); });
  EXPECT_EQ(host.tick_count(), 1u);
  EXPECT_EQ(some.mesh_parts, 1u);
}

TEST(ConformVerdict, Lines) {
  // Builds a check with `placed` samples that fit at `matched` frames of lag and `unplaced` ones
  // that don't fit, all stamping `stamped`. `best_score` is set by hand, which is where the 10% in
  // the messages comes from.
  const auto samples = [](int placed, int unplaced, std::uint64_t matched, std::uint64_t stamped) {
    PictureCheck check;
    for (int i = 0; i < placed; ++i) check.samples.push_back({stamped, true, matched, 0.1f});
    for (int i = 0; i < unplaced; ++i) check.samples.push_back({stamped, false, 0, 0.9f});
    check.best_score = 0.1f;
    return check;
  };
  const std::string_view fit = "turning, no fit";
  const std::string_view hint = "A hint.";

  // Exactly on both limits: 5 frames placed, and 5 of 15 is just a third. Two frames are about 33
  // ms at 60 frames a second, and the matched lag equals the stamped one, so it passes.
  const LagVerdict fine = lag_verdict_line("lag", samples(5, 10, 2, 2), "mismatch", fit, hint);
  EXPECT_EQ(fine.line.status, cf::CheckStatus::pass);
  EXPECT_EQ(fine.line.detail,
            "its picture matches the camera Korvex sent 2.0 frames earlier (about 33 ms; 5 of 15 frames placed, "
            "10.0% mismatch); it stamps 2.0");
  ASSERT_TRUE(fine.lag);
  EXPECT_FLOAT_EQ(*fine.lag, 2.0f);

  // The picture matches a camera 8 frames old while the stamp says 2. All 6 frames are placed, so
  // the verdict is certain enough to be a failure and not a note.
  const LagVerdict stale = lag_verdict_line("lag", samples(6, 0, 8, 2), "mismatch", fit, hint);
  EXPECT_EQ(stale.line.status, cf::CheckStatus::fail);
  EXPECT_TRUE(
      stale.line.fix.starts_with("it draws an older camera than the one it stamps: set each frame's "
                                 "camera_id"));

  // All 4 frames fit, but that is one short of the 5 a verdict needs. The result is a note without
  // a lag, made of the caller's own reason and hint.
  const LagVerdict four = lag_verdict_line("lag", samples(4, 0, 2, 2), "mismatch", fit, hint);
  EXPECT_EQ(four.line.status, cf::CheckStatus::note);
  EXPECT_EQ(four.line.detail,
            "couldn't tell: turning, no fit (4 of 4 frames matched; the closest was 10% off). A hint.");
  EXPECT_FALSE(four.lag);

  // 5 frames are enough by number, but a third of 16 is 5.33, so the share is too small. An
  // undecided check offers no fix.
  const LagVerdict few = lag_verdict_line("lag", samples(5, 11, 2, 2), "mismatch", fit, hint);
  EXPECT_EQ(few.line.status, cf::CheckStatus::note) << "fewer than a third placed";
  EXPECT_TRUE(few.line.fix.empty());
}

TEST(ConformPicture, CpuBuffersOutsideTheMappingGiveNoFrame) {
  auto mapping = kp::SharedMemory::create(private_name("Layer"), 4096);
  ASSERT_TRUE(mapping) << mapping.error().text();
  // A 16 x 16 picture with depth takes 2048 bytes a buffer: two fit in the mapping.
  for (std::uint8_t& byte : std::span(mapping->data(), 4096)) byte = 200;
  struct Case {
    std::uint32_t width, height, index;
    bool frame;
  };
  // With 8 bytes a pixel, indexes 0 and 1 fill the 4096 bytes and index 2 starts past the end; 64
  // x 64 needs 32768 bytes. In the last row 0x80000000 x 2 is 2^32, which is 0 in 32 bits, so the
  // size has to be worked out in wider numbers to be refused.
  const Case cases[] = {{16, 16, 0, true},
                        {16, 16, 1, true},
                        {16, 16, 2, false},
                        {64, 64, 0, false},
                        {0xFFFFFFFF, 0xFFFFFFFF, 0, false},
                        {0x80000000, 2, 2, false}};
  for (const Case& c : cases) {
    PictureSource source;
    // `CpuLayer` takes over the mapping it is given, so each case opens its own by name, while the
    // first one stays open and keeps the memory there.
    auto opened = kp::SharedMemory::open(mapping->name());
    ASSERT_TRUE(opened);
    source.cpu = CpuLayer{std::move(*opened), 1, c.width, c.height, true, false};
    source.width = c.width;
    source.height = c.height;
    source.has_depth = true;
    EXPECT_EQ(read_luma(source, c.index, 0).has_value(), c.frame) << c.width << "x" << c.height << " #" << c.index;
    EXPECT_EQ(read_depth(source, c.index, 0).has_value(), c.frame) << c.width << "x" << c.height << " #" << c.index;
  }
}

TEST(ConformCommand, RefusesBesideARunningHost) {
  const std::string discovery = private_name("Discovery");
  // Stands for the running host: the table exists for as long as `host` does, so it has to stay in
  // scope until the run below has been refused.
  auto host = kp::Discovery::create(discovery);
  ASSERT_TRUE(host) << host.error().text();
  const std::filesystem::path folder = korvex_testing::scratch_folder("conform_beside");
  // The router is copied out because a run writes `conformance.toml` beside it, which would
  // otherwise land among the fixtures.
  std::filesystem::copy(FIXTURES / "absent" / "router.toml", folder / "router.toml");

  ConformanceOptions options;
  options.discovery = discovery;
  const std::vector<std::string> words = {folder.string(), "--wait", "0.1"};
  std::ostringstream out;
  std::ostringstream err;
  auto ran = run_conform_with(words, options, out, err);
  ASSERT_FALSE(ran);
  // The first hint comes with the shared memory error and the second is added by the command, so
  // both stand in the text.
  EXPECT_EQ(ran.error(), fmt::format("shared memory `{}` already exists (is another Korvex still running?) (is Korvex "
                                     "running? Close it first)",
                                     discovery));
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(std::filesystem::exists(folder / "conformance.toml")) << "no report without a run";
}

// A run whose game never connected still stores its report: its two lines,
// the failed "connects" among them, in place of whatever report was there (a
// passing one too, so `hub add` no longer takes the router), in text and in
// JSON alike; standard error says the game never connected.
TEST(ConformCommand, ARunThatNeverSawItsGameStoresAFailedReport) {
  namespace cf = korvex_tooling::conformance;
  for (const bool json : {false, true}) {
    for (const bool passing_before : {true, false}) {
      const std::filesystem::path folder = korvex_testing::scratch_folder("conform_never_seen");
      // `copy` without options throws when the target exists, so each of the four rounds relies on
      // getting a scratch folder that has no `router.toml` in it yet.
      std::filesystem::copy(FIXTURES / "absent" / "router.toml", folder / "router.toml");
      if (passing_before) {
        cf::Report report;
        report.pass = true;
        report.date = "2026-01-02";
        report.korvex = "0.1.0";
        report.line.push_back({"ok", "connects", "delivering after 0.5 s (pid 7)"});
        ASSERT_TRUE(cf::write_conformance_report(folder, std::move(report)));
        // Makes sure the folder really counts as passed before the run, so that the `Failed` at
        // the end can only come from the new report.
        ASSERT_EQ(cf::conformance_status_of_folder(folder).kind, cf::ConformanceStatus::Passed);
      }
      ConformanceOptions options;
      options.discovery = private_name("Discovery");
      // A wait of 0 is accepted, unlike a negative one, and gives up on the game without a pause.
      std::vector<std::string> words = {folder.string(), "--wait", "0"};
      if (json) words.emplace_back("--json");
      std::ostringstream out;
      std::ostringstream err;
      auto ran = run_conform_with(words, options, out, err);
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error(), "the router check failed");
      // Looks for a part of the sentence only, since the same check has to hold for the text
      // output and for JSON.
      EXPECT_NE(out.str().find("didn't connect within 0 s"), std::string::npos) << out.str();
      EXPECT_EQ(err.str(), std::string(NEVER_CONNECTED) + "\n");
      auto text = korvex_platform::files::read_whole(folder / "conformance.toml");
      ASSERT_TRUE(text) << "json " << json << ", passing before " << passing_before;
      auto stored = cf::read_conformance_report(*text);
      ASSERT_TRUE(stored) << *text;
      EXPECT_FALSE(stored->pass);
      EXPECT_EQ(stored->date, korvex_content::publish::today_date_text());
      // The whole list is compared, so a line left over from the earlier passing report would
      // show: nothing is merged, the old report is replaced.
      EXPECT_EQ(stored->line,
                (std::vector<cf::Line>{{"ok", "units are declared", "cm, z-up, left-handed"},
                                       {"FAIL", "connects", "`conform_absent` didn't connect within 0 s"}}))
          << *text;
      EXPECT_EQ(cf::conformance_status_of_folder(folder).kind, cf::ConformanceStatus::Failed);
    }
  }
}

// A game that doesn't connect: the advice to pass --start only when it
// wasn't passed (the live tests run it with --start), and each line printed
// as it is decided, the first a whole wait before the run ends.
TEST(ConformCommand, LinesAsTheyAreDecidedAndTheAdviceThatFits) {
  const std::filesystem::path folder = korvex_testing::scratch_folder("conform_unstarted");
  std::filesystem::copy(FIXTURES / "absent" / "router.toml", folder / "router.toml");
  ConformanceOptions options;
  options.discovery = private_name("Discovery");
  std::ostringstream out;
  std::ostringstream err;
  auto ran = run_conform_with(std::vector<std::string>{folder.string(), "--wait", "0.2"}, options, out, err);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "the router check failed");
  // The wait is printed in whole seconds, so 0.2 reads as `0 s`. The fix names `--start` because
  // this run didn't pass it.
  EXPECT_EQ(out.str(),
            "ok   units are declared: cm, z-up, left-handed\n"
            "FAIL connects: `conform_absent` didn't connect within 0 s\n"
            "     fix: start the game with its kit installed (or pass --start), and close Korvex\n"
            "FAIL (1 ok, 1 failed)\n");
  EXPECT_EQ(err.str(), std::string(NEVER_CONNECTED) + "\n");

  auto manifest = korvex_core::manifest::load_router_manifest(folder / "router.toml");
  ASSERT_TRUE(manifest) << manifest.error();
  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<std::string, Clock::time_point>> decided;
  // The second run makes a table of its own under a new name, so it doesn't depend on the first
  // run's being gone.
  options.discovery = private_name("Discovery");
  options.wait = 1.0f;
  // Notes the moment each line is decided, to be compared with the moment the run returns. It
  // writes through a reference, so `decided` has to outlive the run.
  options.decided = [&decided](const korvex_tooling::conformance::CheckLine& line) {
    decided.emplace_back(line.what, Clock::now());
  };
  auto ran_again = run_conformance_tests(folder, *manifest, options);
  const Clock::time_point returned = Clock::now();
  // Called directly, a run whose game never connected is still a result, with `game_connected`
  // false and its lines filled in; it is `run_conform_with` that turns this into an error.
  ASSERT_TRUE(ran_again) << ran_again.error();
  EXPECT_FALSE(ran_again->game_connected);
  const auto& lines = ran_again->lines;
  ASSERT_EQ(decided.size(), 2u);
  EXPECT_EQ(decided[0].first, "units are declared");
  EXPECT_EQ(decided[1].first, "connects");
  EXPECT_EQ(lines.size(), 2u);
  // The first line came before the wait for the game, not with the report.
  EXPECT_GE(returned - decided[0].second, std::chrono::milliseconds(900));
  EXPECT_LE(decided[1].second, returned);
}

}  // namespace
}  // namespace korvex_cli::conform
