// Layer 0 as a picture source, the analysis of the frames a picture-lag check
// takes, its verdict line and the collision picture check. Frames come from
// the guest's CPU mapping (read through frame_images.cpp's bounded reader) or
// from its shared textures read back on the tool's own device.
#include "korvex/cli/conform/picture_check.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "korvex/tooling/picture_lag/reprojection.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/platform/gpu/d3d12.hpp"

namespace korvex_cli::conform {

namespace {

namespace kp = korvex_protocol;
namespace cf = korvex_tooling::conformance;
namespace d3d12 = korvex_platform::d3d12;

// Judges how many frames old the camera is that a guest's picture was drawn with. A source opened
// from layer 0 is moved into a check, and analyse_frame then adds a sample for a judged frame by
// searching the camera history for the best match. The re-projection kind compares against a
// reference picture it must take first, while the collision kind compares depth with the chunks
// put into the model. lag_verdict_line averages the placed samples into one line, and
// run_collision_lag_check goes through the whole collision path.
constexpr std::uint32_t CPU_PERIOD = 2;
constexpr std::uint32_t GPU_PERIOD = 3;
constexpr std::uint32_t FENCE_WAIT_MS = 1000;
// Only turns frames into the milliseconds of the verdict text, so 3 frames read as about 50 ms.
// The limits below compare frames.
constexpr float FRAME_MS = 16.7f;
constexpr float COLLISION_LIMIT = 1.0f;
// Stricter than the limit given to the search, so a camera can be found and still not count as
// placed. Scores are fractions: 0.05 is what the verdict prints as 5%.
constexpr float COLLISION_PLACED = 0.05f;
constexpr float REPROJECTION_PLACED = 0.5f;
constexpr float LEAST_TURN_DEGREES = 0.4f;
constexpr float LEAST_MOVE_METRES = 0.01f;
constexpr float STILL_SECONDS = 1.0f;
constexpr float REFERENCE_FROM_SECONDS = 0.8f;
constexpr std::uint8_t OPAQUE_FROM = 128;
constexpr double LAG_MISMATCH_FRAMES = 2.5;
constexpr double LAGS_DISAGREE_FRAMES = 1.5;

constexpr std::string_view COLLISION_WHAT = "picture lag, from its collision";
constexpr std::string_view LAYER_CLOSED = "its picture layer closed";
constexpr std::string_view NOTHING_JUDGED = "nothing judged";
constexpr std::string_view NO_COLLISION = "no collision arrived to compare its picture with";
constexpr std::string_view STALE_CAMERA_FIX =
    "it draws an older camera than the one it stamps: set each frame's camera_id to the camera it was drawn with "
    "(Korvex's re-projection relies on it)";
constexpr std::string_view COLLISION_FIT = "from Korvex's test camera its depth doesn't match its collision";
constexpr std::string_view COLLISION_HINT =
    "Depth in other units than [router] units, or collision that isn't what it draws, would explain it";

std::string couldnt_read_picture(std::string_view error) { return fmt::format("couldn't read its picture: {}", error); }

// Elements 12 to 14 of the matrix hold the position, so the rotation has no part in this distance.
float position_distance(const lag::Matrix4& a, const lag::Matrix4& b) {
  const float dx = a[12] - b[12];
  const float dy = a[13] - b[13];
  const float dz = a[14] - b[14];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Two neighbouring cameras a picture can tell apart.
bool cameras_differ(const lag::HistoryCamera& a, const lag::HistoryCamera& b) {
  // Either one is enough: a camera turning on the spot passes by its angle, one sliding sideways
  // by its distance.
  return lag::view_angle_degrees(a.world, b.world) >= LEAST_TURN_DEGREES ||
         position_distance(a.world, b.world) >= LEAST_MOVE_METRES;
}

// A matched camera is placed only when it isn't the oldest and differs from its neighbours.
bool match_placeable(const std::vector<lag::HistoryCamera>& history, std::uint64_t camera_id) {
  std::size_t at = 0;
  while (at < history.size() && history[at].camera_id != camera_id) ++at;
  // Index 0 is the oldest camera, which has no older neighbour to be told apart from. The same
  // test covers an empty history, and the second one an id that isn't in it.
  if (at == 0 || at >= history.size()) return false;
  if (!cameras_differ(history[at], history[at - 1])) return false;
  // The newest camera has only an older neighbour to differ from. With ids 10, 11 and 12, a match
  // on 12 is compared with 11 alone, one on 11 with both others, and 10 is never placed.
  return at + 1 == history.size() || cameras_differ(history[at], history[at + 1]);
}

// The values are unsigned, so a camera id ahead of the tick count would wrap to a huge lag. Tick
// 100 with camera 97 gives 3, with camera 101 it gives 0.
std::uint64_t frames_behind(std::uint64_t tick_count, std::uint64_t camera_id) {
  return tick_count > camera_id ? tick_count - camera_id : 0;
}

// A GPU texture read back after the fence reached the frame's ready value (or
// the wait gave up: the read goes ahead).
std::optional<readback::ReadbackImage> read_texture(PictureSource& source, const std::vector<d3d12::Interface>& set,
                                                    std::uint32_t index, std::uint64_t ready) {
  // The index comes with the frame, so it is checked against the opened textures before it is
  // used.
  if (!source.gpu || !source.context || !source.event || index >= set.size()) return std::nullopt;
  (void)readback::wait_for_fence(*source.event, source.gpu->fence.get(), ready, FENCE_WAIT_MS);
  auto image = readback::readback_texture(source.device.get(), *source.context, set[index].get());
  // The error text is dropped here: to the callers a failed read is just a frame without a
  // picture.
  if (!image) return std::nullopt;
  return std::move(*image);
}

// A height of 0 counts as 1, which keeps the division finite.
float aspect_of(std::uint32_t width, std::uint32_t height) {
  return static_cast<float>(width) / static_cast<float>(height == 0 ? 1 : height);
}

double mean_of(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value;
  return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

}  // namespace

// There are three results: an error text when something couldn't be opened, an empty optional when
// layer 0 isn't there, and otherwise a source that owns its mapping or its device objects. Callers
// must test both levels before using it.
korvex::Result<std::optional<PictureSource>, std::string> open_picture_source(korvex_host::GuestLink& link) {
  const std::optional<kp::LayerSet> set = link.read_layer_set();
  if (!set || set->layers[0].kind == 0) return korvex::Ok{std::optional<PictureSource>{}};
  const kp::LayerDesc& desc = set->layers[0];
  PictureSource source;
  source.generation = desc.generation;
  source.width = desc.width;
  source.height = desc.height;
  // Only 32-bit float depth is read as depth. A layer with another depth format is treated as
  // having none.
  source.has_depth = desc.depth_format == readback::FORMAT_R32_FLOAT;
  if ((desc.flags & kp::LayerFlags::CPU) != 0) {
    const std::string name = kp::names::read_fixed(desc.name);
    auto mapping = kp::SharedMemory::open(name);
    if (!mapping) return failure(fmt::format("opening {}: {}", name, mapping.error().text()));
    // A CPU layer needs no device, so it returns from here. Exactly one of cpu and gpu is set in a
    // returned source, and the readers and the check period choose their path by that.
    source.cpu = CpuLayer{std::move(*mapping), desc.generation,  desc.width,
                          desc.height,         source.has_depth, (desc.flags & kp::LayerFlags::FLIP_Y) != 0};
    return korvex::Ok{std::optional<PictureSource>{std::move(source)}};
  }
  auto adapter = d3d12::high_performance_adapter();
  if (!adapter) return failure(adapter.error().text());
  auto device = d3d12::create_d3d12_device(adapter->get());
  if (!device) return failure(device.error().text());
  auto layer = readback::open_gpu_layer(device->get(), set);
  if (!layer) return failure(std::move(layer).error());
  // No layer from the opening call is reported like an absent layer 0, not as an error.
  if (!*layer) return korvex::Ok{std::optional<PictureSource>{}};
  auto context = readback::ReadbackContext::create(device->get());
  if (!context) return failure(context.error().text());
  auto event = readback::create_fence_event();
  if (!event) return failure(event.error().text());
  // Everything is moved in only after the last step that can fail, so an early return leaves no
  // half-filled source behind.
  source.device = std::move(*device);
  source.gpu = std::move(**layer);
  source.context = std::move(*context);
  source.event = std::move(*event);
  // The generation of the layer that was really opened replaces the one copied from the
  // descriptor.
  source.generation = source.gpu->generation;
  return korvex::Ok{std::optional<PictureSource>{std::move(source)}};
}

std::uint64_t completed_value(const PictureSource& source) {
  // A CPU source has no fence. The largest value makes any ready value compare as already reached.
  if (!source.gpu) return UINT64_MAX;
  return d3d12::fence_completed_value(source.gpu->fence.get());
}

// The ready value matters only for textures, where the read waits for the fence. The CPU path
// ignores it and copies the buffer at once. An empty result means this frame can't be judged, and
// analyse_frame skips it.
std::optional<LumaPicture> read_luma(PictureSource& source, std::uint32_t index, std::uint64_t ready) {
  if (source.cpu) {
    auto frame = read_cpu_frame(*source.cpu, index);
    if (!frame) return std::nullopt;
    auto grid = lag::luma_grid(source.cpu->width, source.cpu->height, frame->colour, false);
    if (!grid) return std::nullopt;
    return LumaPicture{std::move(*grid), aspect_of(source.cpu->width, source.cpu->height)};
  }
  if (!source.gpu) return std::nullopt;
  auto image = read_texture(source, source.gpu->colour, index, ready);
  // Only 8-bit colour can be read: four bytes a pixel, exactly.
  if (!image || image->bytes.size() != std::uint64_t{image->width} * image->height * 4) return std::nullopt;
  auto grid = lag::luma_grid(image->width, image->height, image->bytes, false);
  if (!grid) return std::nullopt;
  return LumaPicture{std::move(*grid), aspect_of(image->width, image->height)};
}

std::optional<DepthPicture> read_depth(PictureSource& source, std::uint32_t index, std::uint64_t ready) {
  // A picture without pixels has no depth to read (and its height alone, a
  // game's number, would otherwise size the samples).
  if (source.cpu) {
    if (!source.cpu->has_depth || source.cpu->width == 0 || source.cpu->height == 0) return std::nullopt;
    auto frame = read_cpu_frame(*source.cpu, index);
    if (!frame) return std::nullopt;
    DepthPicture picture{source.cpu->width, source.cpu->height, {}};
    // The depth plane has one 4-byte float a pixel. The bytes are copied into floats, not read
    // through a cast pointer, because a byte buffer isn't a float array to the language.
    picture.depths.resize(frame->depth.size() / 4);
    std::memcpy(picture.depths.data(), frame->depth.data(), picture.depths.size() * 4);
    for (std::size_t i = 0; i < picture.depths.size(); ++i) {
      // A pixel the game left transparent has no depth.
      if (frame->colour[i * 4 + 3] < OPAQUE_FROM) picture.depths[i] = 0;
    }
    return picture;
  }
  if (!source.gpu) return std::nullopt;
  auto image = read_texture(source, source.gpu->depth, index, ready);
  // The size test makes the copy below exact: one 4-byte depth for each pixel of the width and
  // height handed on.
  if (!image || image->bytes.empty() || image->bytes.size() != std::uint64_t{image->width} * image->height * 4) {
    return std::nullopt;
  }
  DepthPicture picture{image->width, image->height, {}};
  picture.depths.resize(image->bytes.size() / 4);
  std::memcpy(picture.depths.data(), image->bytes.data(), image->bytes.size());
  return picture;
}

std::unique_ptr<PictureCheck> reprojection_check(PictureSource source, bool has_depth, float depth_scale) {
  auto check = std::make_unique<PictureCheck>();
  check->kind = CheckKind::Reprojection;
  // The period is chosen while the source is still whole, before the move below hands it to the
  // check. CPU frames are judged every 2nd count, textures every 3rd.
  check->period = source.cpu ? CPU_PERIOD : GPU_PERIOD;
  check->source = std::move(source);
  check->has_depth = has_depth;
  check->depth_scale = depth_scale;
  return check;
}

std::unique_ptr<PictureCheck> collision_check(PictureSource source, float depth_scale) {
  auto check = std::make_unique<PictureCheck>();
  check->kind = CheckKind::Collision;
  check->period = source.cpu ? CPU_PERIOD : GPU_PERIOD;
  check->source = std::move(source);
  check->depth_scale = depth_scale;
  return check;
}

// Judges one acquired frame and adds at most one sample to the check. It reads the check's counter
// but doesn't advance it, so the caller has to. The picture is read by the frame's index, so that
// buffer must still be acquired during the call.
void analyse_frame(PictureCheck& check, lag::CollisionModel& collision, const std::vector<lag::HistoryCamera>& history,
                   std::uint64_t tick_count, const kp::layers::Acquired& frame, const CameraMode& mode,
                   Clock::time_point now) {
  // The lag the guest claims, from the camera id it stamped. The matched lag below is counted from
  // the same tick, so the two can be compared directly.
  const std::uint64_t stamp_lag = frames_behind(tick_count, frame.camera_id);
  const bool on_period = check.counter % check.period == 0;
  if (check.kind == CheckKind::Collision) {
    if (!on_period) return;
    auto depth = read_depth(check.source, frame.index, frame.ready_value);
    // A frame that can't be read adds no sample, so it doesn't count against the share of placed
    // frames either.
    if (!depth) return;
    const auto points = lag::sample_points(depth->width, depth->height);
    const auto samples = lag::depth_samples(points, depth->depths, check.depth_scale);
    const lag::CameraMatch match = lag::best_camera_by_collision(
        collision, history, samples, aspect_of(depth->width, depth->height), COLLISION_LIMIT);
    // The best score is kept even when it is too poor to place the frame, because the verdict
    // quotes it when it couldn't tell.
    if (match.found) check.best_score = std::min(check.best_score, match.score);
    // A frame without a match is still added, as not placed. It counts in the total, and its
    // matched lag is never averaged.
    check.samples.push_back({stamp_lag, match.found && match.score <= COLLISION_PLACED,
                             frames_behind(tick_count, match.camera_id), match.score});
    return;
  }
  if (mode.path == CameraPath::Turning) {
    const float since = std::chrono::duration<float>(now - mode.start).count();
    if (since < STILL_SECONDS) {
      // The reference is taken from 0.8 s to 1.0 s, before the period test, so each readable frame
      // in that window replaces the last one. By then the view has had time to settle, and the
      // newest camera describes the picture even if the guest draws a few frames late.
      if (since >= REFERENCE_FROM_SECONDS && !history.empty()) {
        if (auto still = read_luma(check.source, frame.index, frame.ready_value)) {
          check.reference = std::move(still->grid);
          check.reference_camera = history.back();
        }
      }
      return;
    }
  }
  // Without a reference there is nothing to re-project, so such frames leave no sample.
  if (!on_period || !check.reference || !check.reference_camera) return;
  auto current = read_luma(check.source, frame.index, frame.ready_value);
  if (!current) return;
  std::vector<float> depths;
  // Depth is optional here: if it can't be read, the search gets an empty grid and the frame is
  // still judged by its colour.
  if (check.has_depth) {
    if (auto depth = read_depth(check.source, frame.index, frame.ready_value)) {
      depths = lag::depth_grid(depth->width, depth->height, depth->depths, check.depth_scale, false)
                   .value_or(std::vector<float>{});
    }
  }
  const lag::CameraMatch match = lag::best_camera_by_reprojection(*check.reference, *check.reference_camera, history,
                                                                  current->grid, depths, current->aspect);
  if (match.found) check.best_score = std::min(check.best_score, match.score);
  // A good score alone isn't enough. If the neighbouring cameras look the same, the match could be
  // off by a frame or more, so the history must also tell them apart.
  const bool placed = match.found && match.score <= REPROJECTION_PLACED && match_placeable(history, match.camera_id);
  check.samples.push_back({stamp_lag, placed, frames_behind(tick_count, match.camera_id), match.score});
}

// The standard deviation of the grid's values, from one pass over their sum and squares. Values 0
// and 1 have mean 0.5 and mean square 0.5, so the spread is the root of 0.25, which is 0.5.
float grid_spread(const lag::LumaGrid& grid) {
  if (grid.values.empty()) return 0;
  double sum = 0;
  double squares = 0;
  for (float value : grid.values) {
    sum += value;
    squares += static_cast<double>(value) * value;
  }
  const double n = static_cast<double>(grid.values.size());
  const double mean = sum / n;
  // Rounding can take the difference slightly below zero for a flat picture, and its root would
  // then be NaN.
  return static_cast<float>(std::sqrt(std::max(squares / n - mean * mean, 0.0)));
}

// The lag is returned only when enough frames were placed, so an empty lag tells the caller that
// the line is a mere note.
LagVerdict lag_verdict_line(std::string_view what, const PictureCheck& check, std::string_view mismatch,
                            std::string_view fit, std::string_view hint) {
  std::vector<double> matched;
  std::vector<double> stamped;
  std::vector<double> scores;
  for (const LagSample& sample : check.samples) {
    if (!sample.placed) continue;
    matched.push_back(static_cast<double>(sample.matched_lag));
    stamped.push_back(static_cast<double>(sample.stamp_lag));
    scores.push_back(sample.score);
  }
  const std::size_t placed = matched.size();
  const std::size_t total = check.samples.size();
  // It takes at least 5 placed frames that are also a third of all samples: 5 of 15 is enough, 5
  // of 16 isn't.
  if (placed > 4 && 3 * placed >= total) {
    const double g = mean_of(matched);
    const double s = mean_of(stamped);
    const std::string detail = fmt::format(
        "its picture matches the camera Korvex sent {:.1f} frames earlier (about {:.0f} ms; {} of {} frames placed, "
        "{:.1f}% {}); it stamps {:.1f}",
        g, g * FRAME_MS, placed, total, mean_of(scores) * 100, mismatch, s);
    // Only a picture older than its stamp is reported. Matched 6.0 against stamped 3.0 is 3.0 over
    // and gets the fix line, while 6.0 against 4.0 passes.
    cf::CheckLine line = g - s > LAG_MISMATCH_FRAMES ? cf::check_line_with_fix(what, detail, STALE_CAMERA_FIX)
                                                     : cf::passed_check_line(what, detail);
    return {std::move(line), static_cast<float>(g)};
  }
  return {cf::note_check_line(what, fmt::format("couldn't tell: {} ({} of {} frames matched; the closest was {:.0f}% "
                                                "off). {}",
                                                fit, placed, total, check.best_score * 100.0, hint)),
          std::nullopt};
}

cf::CheckLine run_collision_lag_check(ConformanceHost& host, float depth_scale, std::optional<float> own_lag,
                                      Clock::duration length) {
  // The time spent opening the source comes off the length: with 8 s asked for and 0.5 s used, the
  // host ticks for 7.5 s.
  const auto started = Clock::now();
  auto source = open_picture_source(host.link());
  if (!source) return cf::note_check_line(COLLISION_WHAT, couldnt_read_picture(source.error()));
  if (!*source) return cf::note_check_line(COLLISION_WHAT, LAYER_CLOSED);
  // The host owns the check while it ticks, and it is taken back below before it is judged.
  host.install_picture_check(collision_check(std::move(**source), depth_scale));
  // The camera has to keep moving, since a still one gives a history of equal views that no depth
  // could tell apart.
  host.set_camera_mode({CameraPath::FastOrbit, Clock::now(), 0, false});
  (void)tick_for(host, length - (Clock::now() - started));
  host.set_camera_mode({});
  std::unique_ptr<PictureCheck> check = host.take_picture_check();
  if (!check) return cf::note_check_line(COLLISION_WHAT, NOTHING_JUDGED);
  // Tested before the verdict, as without chunks the samples would only say that nothing matched
  // and hide the real reason.
  if (host.collision().chunk_count() == 0) return cf::note_check_line(COLLISION_WHAT, NO_COLLISION);
  LagVerdict verdict = lag_verdict_line(COLLISION_WHAT, *check, "depth mismatch", COLLISION_FIT, COLLISION_HINT);
  // A difference either way turns the result into a note, whatever the verdict was. Collision 5.0
  // against its own 3.0 differs by 2.0, which is over 1.5, so the picture's own lag stands.
  if (own_lag && verdict.lag && std::fabs(static_cast<double>(*verdict.lag) - *own_lag) > LAGS_DISAGREE_FRAMES) {
    return cf::note_check_line(
        COLLISION_WHAT, fmt::format("{}; its own picture says {:.1f}, which counts. Collision coarser than what it "
                                    "draws (traced on a grid), or a little off, gives this",
                                    verdict.line.detail, *own_lag));
  }
  return std::move(verdict.line);
}

// The chunk's coordinates are its key in the model that analyse_frame searches with.
void put_collision_chunk(lag::CollisionModel& model, const kp::CollisionChunk& chunk) {
  // A chunk beyond what the model keeps of one source is dropped.
  (void)model.put_chunk(kp::ChunkKey{chunk.chunk_x, chunk.chunk_y, chunk.chunk_z}, chunk.triangles);
}

}  // namespace korvex_cli::conform
