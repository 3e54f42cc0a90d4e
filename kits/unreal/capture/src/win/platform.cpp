// The graphics runtime on Windows: the game's Direct3D libraries, looked up
// among the modules it has loaded; the installs and GPU work of src/win/.
#include <windows.h>

#include <string>

#include "gpu_windows.hpp"
#include "hooks.hpp"
#include "korvex/unreal/capture/kit_services.hpp"

namespace korvex_unreal::capture {
namespace {

class Direct3D final : public Platform {
 public:
  bool runtime_loaded(std::string_view library) override {
    const std::wstring name(library.begin(), library.end());
    return GetModuleHandleW(name.c_str()) != nullptr;
  }
  korvex::Result<void, std::string> install_d3d12() override { return hooks::install_d3d12(); }
  korvex::Result<void, std::string> install_d3d11() override { return hooks::install_d3d11(); }
  Gpu12& gpu12() override { return direct3d_gpu12(); }
  Gpu11& gpu11() override { return direct3d_gpu11(); }
};

}  // namespace

Platform& native_platform() {
  static Direct3D direct3d;
  return direct3d;
}

}  // namespace korvex_unreal::capture
