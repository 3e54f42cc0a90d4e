// Publishing a Direct3D 11 picture: a set of shared buffers per picture size
// and GPU, announced once on layer 0, one buffer filled and published per picture.
#include "publish.hpp"

#include <cmath>
#include <cstdio>

#include "../handle.hpp"
#include "../text.hpp"
#include "korvex/base/system.hpp"
#include "korvex/guest/d3d11/texts.hpp"

namespace korvex_guest_c {

using korvex_platform::d3d12::luid_text;

// Turns the game's colour and depth textures into a published picture on layer 0.
// publish_on_handle creates the handle's state on first use and passes it to d3d11_publish, which
// checks the textures and the GPU, remakes the shared set or the views when they no longer fit,
// announces the set, and then acquires, fills and publishes a buffer. Each step relies on the ones
// before it, so their order matters. The queue functions at the end work on separate, process-wide
// state under its own lock.
void drop_picture_state(D3d11PictureState* state) noexcept { delete state; }

// The tag keeps bits 3 to 15 of the state's address, which helps two handles of one process at the
// same generation to get different names. An address ending in 0x12345678 gives "5678", and four
// digits with their NUL fit in hex.
std::string set_base_name(std::uint32_t pid, std::uint32_t generation, const D3d11PictureState* state) {
  const auto tag = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(state) & 0xFFF8u);
  char hex[8];
  std::snprintf(hex, sizeof hex, "%x", tag);
  return "Local\\Korvex_" + std::to_string(pid) + "_C_g" + std::to_string(generation) + "_" + hex;
}

korvex::Result<Published, std::string> d3d11_publish(D3d11PictureState& state, korvex_guest::Guest& guest,
                                                     void* context, void* colour, void* depth,
                                                     const KorvexGuestD3D11Options& options, int flags,
                                                     std::uint64_t camera_id) {
  // 1-3: the textures, their device, the context.
  gpu::Interface colour_texture = gpu::as_texture2d(colour);
  if (!colour_texture) return korvex::Err{std::string(texts::NOT_A_TEXTURE)};
  // A depth object that is not a 2D texture is no error: the picture is then published without
  // depth, because depth_object below becomes null.
  gpu::Interface depth_texture = gpu::as_texture2d(depth);
  auto device = gpu::device_of(colour_texture.get());
  if (!device) return korvex::Err{texts::with_detail(texts::GAME_DEVICE, device.error())};
  gpu::Interface own_context;
  if (context == nullptr) {
    auto immediate = gpu::immediate_context(device->get());
    if (!immediate) return korvex::Err{texts::with_detail(texts::DEVICE_CONTEXT, immediate.error())};
    own_context = std::move(*immediate);
    context = own_context.get();
  }
  // 4-5: the game's GPU against the host's.
  auto game_luid = gpu::adapter_luid_of_device(device->get());
  if (!game_luid) return korvex::Err{texts::with_detail(texts::GAME_GPU, game_luid.error())};
  const gpu::Luid host{guest.channel().adapter_luid_low(), guest.channel().adapter_luid_high()};
  // A host LUID that still has its default value skips the comparison.
  if (!(host == gpu::Luid{}) && !(host == *game_luid)) {
    return korvex::Err{texts::other_gpu(luid_text(*game_luid), luid_text(host))};
  }
  // 6-7: a set for this size and GPU.
  const gpu::TextureDesc desc = gpu::describe(colour_texture.get());
  if (!state.shared || gpu::set_width(*state.shared) != desc.width || gpu::set_height(*state.shared) != desc.height ||
      !(gpu::set_adapter(*state.shared) == *game_luid)) {
    state.shared.reset();
    state.views.reset();
    // Counted up before the creation is tried, so a retry after a failure asks for a fresh name.
    // The step also leaves announced_generation behind, which triggers the announcement below.
    ++state.generation;
    const std::string base = set_base_name(korvex_base::system::current_process_id(), state.generation, &state);
    auto made = gpu::create_shared(device->get(), desc.width, desc.height, base, korvex_guest::PICTURE_BUFFERS);
    if (!made) return korvex::Err{made.error()};
    state.shared = std::move(*made);
  }
  // 8: views, remade when the game hands other textures.
  const void* depth_object = depth_texture ? depth : nullptr;
  if (!state.views || state.color_source != colour || state.depth_source != depth_object) {
    auto views = gpu::create_views(*state.shared, colour_texture.get(), depth_texture.get());
    if (!views) return korvex::Err{views.error()};
    state.views = std::move(*views);
    // The sources are recorded only after the views were made, so a failed attempt does not pass
    // for a match on the next call.
    state.color_source = colour;
    state.depth_source = const_cast<void*>(depth_object);
  }
  // 9: announce the set once, and again whenever layer 0 changed under it.
  if (state.announced_generation != state.generation || guest.picture_generation() != state.announced_picture) {
    korvex_protocol::LayerDesc layer{};
    layer.width = gpu::set_width(*state.shared);
    layer.height = gpu::set_height(*state.shared);
    layer.color_format = korvex_guest::CPU_COLOR_FORMAT;
    layer.depth_format = korvex_guest::DEPTH_FORMAT;
    layer.buffer_count = korvex_guest::PICTURE_BUFFERS;
    layer.adapter_luid_low = gpu::set_adapter(*state.shared).low;
    layer.adapter_luid_high = gpu::set_adapter(*state.shared).high;
    layer.flags = 0;
    korvex_protocol::names::write_fixed(
        layer.name, set_base_name(korvex_base::system::current_process_id(), state.generation, &state));
    guest.set_gpu_layer(layer);
    state.announced_generation = state.generation;
    // Read after set_gpu_layer, since the announcement itself changes this number. An earlier
    // reading would differ on the next call and announce the set again for each picture.
    state.announced_picture = guest.picture_generation();
  }
  // 10-12: a buffer, the copy, the publication.
  auto index = guest.acquire_buffer();
  if (!index) return Published::NoFreeBuffer;
  gpu::CopySettings settings;
  if (options.depth_kind == 1) {
    settings.linear_depth = true;
    // A scale of zero, below zero or NaN fails the comparison and becomes 1.
    settings.depth_a = options.linear_scale > 0.0f ? options.linear_scale : 1.0f;
  } else {
    settings.reversed_depth = options.reversed_depth != 0;
    settings.depth_a = options.near_plane;
    settings.depth_b = options.far_plane;
  }
  settings.flip_rows = (flags & KORVEX_GUEST_D3D11_FLIP_ROWS) != 0;
  settings.opaque = (flags & KORVEX_GUEST_D3D11_OPAQUE) != 0;
  auto fence = gpu::copy_in(*state.shared, context, *state.views, *index, settings);
  if (!fence) {
    // Gives the buffer back unpublished, otherwise it would stay acquired after the failed copy.
    guest.abandon_buffer(*index);
    return korvex::Err{fence.error()};
  }
  guest.publish_gpu_buffer(*index, *fence, camera_id);
  return Published::Yes;
}

std::int32_t publish_on_handle(KorvexGuestHandle& handle, void* context, void* colour, void* depth,
                               const KorvexGuestD3D11Options& options, int flags, std::uint64_t camera_id) {
  if (!handle.d3d11) {
    // The state is made on the first picture and kept, because it carries the shared set, the
    // views and the generations from one call to the next.
    handle.d3d11.reset(new D3d11PictureState());
    handle.gpu_failed = false;
  }
  auto result = d3d11_publish(*handle.d3d11, handle.guest, context, colour, depth, options, flags, camera_id);
  if (!result) {
    handle.gpu_failed = true;
    handle.last_error = without_nul(result.error());
    return -1;
  }
  return *result == Published::Yes ? 1 : 0;
}

PictureQueue& picture_queue() {
  static PictureQueue queue;
  return queue;
}

// Queued entries hold a bare handle pointer, which would dangle once the handle is deleted. Call
// it without holding the handle's lock, because the queue's lock comes first.
void forget_queued(KorvexGuestHandle* handle) {
  auto& queue = picture_queue();
  std::lock_guard hold(queue.lock);
  std::erase_if(queue.entries, [&](const QueuedPicture& p) { return p.handle == handle; });
}

}  // namespace korvex_guest_c
