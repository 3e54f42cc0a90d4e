// The order of the Direct3D 11 one-time install and its debug switches, apart
// from the Direct3D calls of each step (src/win/hooks11.cpp): the dummy
// objects made, CreateTexture2D replaced unless no_texture11 is on, the
// Present hooks unless no_present11 is on (their failure only logged), the
// ready line, the dummy objects released.
#pragma once

#include <string>

#include "korvex/result.hpp"

namespace korvex_unreal::capture {

class Install11Steps {
 public:
  // The kit pinned, the hidden window, device and swap chain; the error ends the install.
  virtual korvex::Result<void, std::string> make_dummy() = 0;
  virtual void patch_create_texture2d() = 0;
  virtual korvex::Result<void, std::string> hook_present() = 0;
  // Swap chain and device released, the window destroyed (whatever was made).
  virtual void release_dummy() = 0;

 protected:
  ~Install11Steps() = default;
};

korvex::Result<void, std::string> run_install11(Install11Steps& steps);

}  // namespace korvex_unreal::capture
