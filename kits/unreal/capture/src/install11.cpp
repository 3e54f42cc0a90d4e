// The Direct3D 11 install's order and switches.
#include "install11.hpp"

#include "korvex/unreal/capture/kit_services.hpp"
#include "korvex/unreal/hooking/log_line.hpp"
#include "texts.hpp"

namespace korvex_unreal::capture {

// Only a failure of make_dummy ends the install with an error, and release_dummy runs on that path
// as well, to clear whatever was made before it failed.
korvex::Result<void, std::string> run_install11(Install11Steps& steps) {
  if (auto made = steps.make_dummy(); !made) {
    steps.release_dummy();
    return made;
  }
  if (!debug_switch("no_texture11")) steps.patch_create_texture2d();
  if (!debug_switch("no_present11")) {
    if (auto hooked = steps.hook_present(); !hooked) log_line(texts::no_present_hook11(hooked.error()));
  }
  log_line(texts::D3D11_READY);
  // Released last, after the patch and hook steps have run.
  steps.release_dummy();
  return korvex::ok();
}

}  // namespace korvex_unreal::capture
