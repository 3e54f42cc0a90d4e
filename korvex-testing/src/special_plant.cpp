// Planting each kind of thing that isn't a plain file at a name, through the
// system's own makers (special_files_posix.cpp, special_files_win.cpp).
#include "korvex/testing/special_files.hpp"

namespace korvex_testing {

// Turns a Special kind into a phrase that describes it, or into the thing itself at a path. Only
// the two pipe kinds give a Planted that holds a WaitingPipe, through which returns_unaided can
// free a call stuck on the pipe; the other kinds give one without.
std::string_view special_name(Special kind) {
  switch (kind) {
    case Special::pipe_held_open: return "a pipe held open";
    case Special::pipe_nobody_opens: return "a pipe nobody writes to";
    case Special::device: return "a device";
    case Special::unopenable_device: return "a device that can't be opened";
    case Special::socket: return "a socket";
  }
  return "something";
}

// With no pipe held, the call runs directly, limit goes unused and the answer is true, so a call
// that never returns would block here as well.
bool Planted::returns_unaided(const std::function<void()>& call, std::chrono::milliseconds limit) {
  if (pipe_) return pipe_->returns_unaided(call, limit);
  call();
  return true;
}

korvex::Result<Planted, std::string> plant(Special kind, const std::filesystem::path& path) {
  korvex::Result<void, std::string> made = korvex::ok();
  switch (kind) {
    case Special::pipe_held_open:
    case Special::pipe_nobody_opens: {
      // The two pipe kinds share this branch and differ only in whether the WaitingPipe is asked
      // to hold a writer.
      auto pipe = WaitingPipe::make(
          path, kind == Special::pipe_held_open ? WaitingPipe::Writer::held : WaitingPipe::Writer::none);
      if (!pipe) return korvex::Err{std::move(pipe).error()};
      return Planted(std::move(*pipe));
    }
    case Special::device: made = make_device(path); break;
    case Special::unopenable_device: made = make_unopenable_device(path); break;
    case Special::socket: made = make_socket(path); break;
  }
  if (!made) return korvex::Err{std::move(made).error()};
  return Planted();
}

}  // namespace korvex_testing
