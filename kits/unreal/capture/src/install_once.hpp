// A one-time install: the first caller runs it while later callers wait for
// it; only the caller that ran it sees its error, later ones go on as after a
// success (the error was logged once, by the caller that saw it).
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "korvex/result.hpp"

namespace korvex_unreal::capture {

class InstallOnce {
 public:
  // The install's error for the caller that ran it; none for everyone else.
  template <class Install>
  std::optional<std::string> run(Install&& install) {
    std::lock_guard guard(lock_);
    if (done_) return std::nullopt;
    done_ = true;
    try {
      korvex::Result<void, std::string> result = install();
      if (!result) return result.error();
    } catch (const std::exception& error) {
      return std::string(error.what());
    } catch (...) {
      return std::string("?");
    }
    return std::nullopt;
  }

  // For tests: the install may run again.
  void reset() {
    std::lock_guard guard(lock_);
    done_ = false;
  }

 private:
  std::mutex lock_;
  bool done_ = false;
};

}  // namespace korvex_unreal::capture
