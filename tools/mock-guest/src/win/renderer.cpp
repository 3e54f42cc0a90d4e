// The renderer on Windows draws with Direct3D 12 into shared textures. That
// drawing path is not built yet: creating the renderer fails, and the program
// stops with "create renderer".
#include "korvex/mock_guest/renderer.hpp"

namespace korvex_mock_guest {

namespace {
constexpr std::string_view NO_D3D12_RENDERER = "the Direct3D 12 renderer is not built into this program yet";
}

korvex::Result<std::unique_ptr<Renderer>, std::string> Renderer::create(korvex_win::d3d12::Luid) {
  return korvex::Err{std::string(NO_D3D12_RENDERER)};
}

}  // namespace korvex_mock_guest
