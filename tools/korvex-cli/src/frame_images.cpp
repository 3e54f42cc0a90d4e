// The frame images of `host-test`: a CPU layer's buffer taken out of the
// guest's mapping (sizes checked before they are used, the copy guarded, rows
// put top first), then the colour over a dark grey and the depth as grey
// levels, a line of figures, and the two PNG files.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "korvex/cli/host_test.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/records/image/png.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_cli {

namespace {

// Copies single frames out of a CPU layer and turns frames into viewable images. read_cpu_frame is
// the only part that touches the shared mapping; the rest works on plain byte vectors with four
// colour bytes and one 4-byte depth a pixel. save_frame_images calls frame_images for the pixels
// and figures, then prints and writes them.
constexpr std::uint32_t BACKGROUND_GREY = 40;
constexpr std::string_view FIGURES_LINE = "host-test: {}x{}, {} covered pixels ({:.1f}%), {}, center {:.3f} m\n";
constexpr std::string_view DEPTH_RANGE = "depth {:.3f}..{:.3f} m";
constexpr std::string_view NO_DEPTH_RANGE = "no depth";

// a x b, none when it doesn't fit 64 bits.
std::optional<std::uint64_t> times(std::uint64_t a, std::uint64_t b) {
  // Dividing first finds the overflow without causing it. For 2^32 x 2^32 the quotient is 2^32 -
  // 1, less than b, so there is no result. The zero test keeps the division valid.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
  return a * b;
}

void flip_rows(std::vector<std::uint8_t>& bytes, std::size_t row) {
  // A picture of width 0 has empty rows, and the division below would be by zero.
  if (row == 0) return;
  const std::size_t rows = bytes.size() / row;
  // bottom is one past the row to swap. With 3 rows, rows 0 and 2 change places, then the loop
  // ends and the middle row stays.
  for (std::size_t top = 0, bottom = rows; top + 1 < bottom; ++top, --bottom) {
    std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(top * row),
                     bytes.begin() + static_cast<std::ptrdiff_t>((top + 1) * row),
                     bytes.begin() + static_cast<std::ptrdiff_t>((bottom - 1) * row));
  }
}

// Builds the float from its bytes, lowest first. i counts pixels, and the caller must make sure
// that all four bytes exist.
float depth_at(const std::vector<std::uint8_t>& depth, std::size_t i) {
  std::uint32_t bits = static_cast<std::uint32_t>(depth[4 * i]) | (static_cast<std::uint32_t>(depth[4 * i + 1]) << 8) |
                       (static_cast<std::uint32_t>(depth[4 * i + 2]) << 16) |
                       (static_cast<std::uint32_t>(depth[4 * i + 3]) << 24);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

std::optional<FramePixels> read_cpu_frame(const CpuLayer& layer, std::uint32_t index) {
  // The sizes are the guest's word: w x h x 8 can leave 64 bits, and a buffer
  // that doesn't fit them can't lie inside any mapping.
  const std::optional<std::uint64_t> pixels = times(layer.width, layer.height);
  if (!pixels) return std::nullopt;
  const std::optional<std::uint64_t> plane = times(*pixels, 4);
  // One buffer is the colour plane, followed by a depth plane of equal size if there is depth. At
  // 640 x 480 with depth it has 2,457,600 bytes, so index 2 needs a mapping of at least 7,372,800.
  const std::optional<std::uint64_t> buffer = plane ? times(*plane, layer.has_depth ? 2 : 1) : std::nullopt;
  // The index is widened before 1 is added, so the largest 32-bit index can't wrap to 0 and pass
  // the size check.
  const std::optional<std::uint64_t> end = buffer ? times(*buffer, std::uint64_t{index} + 1) : std::nullopt;
  if (!end || layer.mapping.size() < *end) return std::nullopt;
  const auto plane_bytes = static_cast<std::size_t>(*plane);
  const std::uint8_t* start = layer.mapping.data() + static_cast<std::size_t>(*buffer) * index;
  FramePixels frame;
  frame.colour.resize(plane_bytes);
  // Without a depth plane the depths stay zero, so both vectors always have the same size and
  // callers can index them alike.
  frame.depth.assign(plane_bytes, 0);
  // The vectors are sized beforehand, so the guarded part does nothing but copy. If it fails, the
  // partly filled frame is dropped.
  auto copied = korvex_protocol::guarded(layer.mapping, [&] {
    if (plane_bytes == 0) return;
    std::memcpy(frame.colour.data(), start, plane_bytes);
    if (layer.has_depth) std::memcpy(frame.depth.data(), start + plane_bytes, plane_bytes);
  });
  if (!copied) return std::nullopt;
  // The rows are turned in the copy, never in the guest's memory.
  if (layer.rows_flipped) {
    const std::size_t row = static_cast<std::size_t>(layer.width) * 4;
    flip_rows(frame.colour, row);
    flip_rows(frame.depth, row);
  }
  return frame;
}

FrameImages frame_images(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& colour,
                         const std::vector<std::uint8_t>& depth, float depth_scale, float depth_fade) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  FrameImages images;
  images.rgb.assign(pixels * 3, 0);
  images.grey.assign(pixels, 0);
  // These starting values let the first measured depth replace them. They mean nothing while
  // measured is 0, so that has to be tested first.
  images.nearest = std::numeric_limits<float>::max();
  images.farthest = 0.0f;
  // The shortest input sets the end. Pixels past it stay black in both images and aren't counted.
  const std::size_t processed = std::min({depth.size() / 4, colour.size() / 4, pixels});
  for (std::size_t i = 0; i < processed; ++i) {
    const std::uint32_t a = colour[4 * i + 3];
    for (int c = 0; c < 3; ++c) {
      // The two weights add up to 255, so the result fits a byte. Colour 200 at alpha 128 gives
      // (25600 + 5080) / 255, which is 120.
      images.rgb[3 * i + c] = static_cast<std::uint8_t>((colour[4 * i + c] * a + (255 - a) * BACKGROUND_GREY) / 255);
    }
    if (a == 0) continue;
    ++images.covered;
    const float d = depth_at(depth, i) * depth_scale;
    // A NaN depth leaves the pixel covered but not measured, and so out of the range.
    if (!std::isnan(d)) {
      ++images.measured;
      images.nearest = std::min(images.nearest, d);
      images.farthest = std::max(images.farthest, d);
    }
    // Near is bright and anything at or past depth_fade is black: 2.5 m with a fade of 10 m gives
    // 191. A NaN passes through min and max, so it is set to 0 before the cast, which would be
    // undefined for it.
    float grey = (1.0f - std::min(std::max(d / depth_fade, 0.0f), 1.0f)) * 255.0f;
    if (std::isnan(grey)) grey = 0.0f;
    images.grey[i] = static_cast<std::uint8_t>(std::clamp(grey, 0.0f, 255.0f));
  }
  // The centre pixel's depth, when the depth reaches it.
  const std::size_t centre = static_cast<std::size_t>(height / 2) * width + width / 2;
  images.centre = centre < depth.size() / 4 ? depth_at(depth, centre) * depth_scale : 0.0f;
  return images;
}

CommandResult save_frame_images(const std::filesystem::path& out_folder, std::uint32_t width, std::uint32_t height,
                                const std::vector<std::uint8_t>& colour, const std::vector<std::uint8_t>& depth,
                                float depth_scale, float depth_fade, std::ostream& out) {
  namespace png = korvex_records::png;
  FrameImages images = frame_images(width, height, colour, depth, depth_scale, depth_fade);
  const double all = static_cast<double>(width) * static_cast<double>(height);
  // Without a covered pixel whose depth is a number there is no range to show.
  const std::string range =
      images.measured == 0 ? std::string(NO_DEPTH_RANGE) : fmt::format(DEPTH_RANGE, images.nearest, images.farthest);
  // The figures are printed before any file is written, so they are shown even when writing fails.
  out << fmt::format(FIGURES_LINE, width, height, images.covered, static_cast<double>(images.covered) * 100.0 / all,
                     range, images.centre);
  const std::filesystem::path colour_path = out_folder / "color.png";
  // A failure here returns before the depth image is tried.
  if (auto written = png::write_png(colour_path, width, height, png::Colour::Rgb, images.rgb); !written) {
    return failure(written.error());
  }
  if (auto written = png::write_png(out_folder / "depth.png", width, height, png::Colour::Grey, images.grey);
      !written) {
    return failure(written.error());
  }
  out << fmt::format("host-test: wrote {}\n", korvex_platform::files::path_text(colour_path));
  return korvex::ok();
}

}  // namespace korvex_cli
