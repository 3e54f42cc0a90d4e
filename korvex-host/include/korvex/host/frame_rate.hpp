// The guest's frame rate as the view measures it: the frames shown in windows
// of at least one second. The caller passes the moment of each shown frame, so
// the measurement runs on any clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvex_host {

class FrameRate {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // A guest frame was shown at `now`. A window that has lasted a second or
  // more closes with it: its frames over its length become the rate.
  void shown(Instant now) {
    if (!fps_window_start_) fps_window_start_ = now;
    ++fps_frames_;
    const double elapsed = std::chrono::duration<double>(now - *fps_window_start_).count();
    if (elapsed < 1.0) return;
    guest_fps_ = double(fps_frames_) / elapsed;
    fps_window_start_ = now;
    fps_frames_ = 0;
  }
  // 0 until the first window closes; then the rate of the last closed window.
  double guest_fps() const { return guest_fps_; }

 private:
  std::optional<Instant> fps_window_start_;
  uint64_t fps_frames_ = 0;
  double guest_fps_ = 0.0;
};

}  // namespace korvex_host
