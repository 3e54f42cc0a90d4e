// Linux: the host's own GPU work on the stand-in device and command queue of
// gpu_standin.hpp: its fence and queue, the signals it queues, and the shape
// and pixels of an opened stand-in texture.
#include "korvex/platform/gpu/d3d12.hpp"

#include "korvex/platform/fail.hpp"
#include "korvex/standins/gpu_standin.hpp"

namespace korvex_platform::d3d12 {

using namespace gpu_standin;

namespace {
// Plays the GPU for the host: signals wait in a CommandQueue until run_queue completes their
// fences. The functions taking void* check the object's real type first and answer a wrong one
// with an error, an empty result or no action. Queue and fence keep no link to the device they
// were made on.
WindowsError not_a(std::string_view what) {
  return WindowsError{INVALID_PARAMETER, "the object is not a stand-in " + std::string(what)};
}
}  // namespace

TextureShape texture_shape(void* resource) {
  const auto* texture = dynamic_cast<const Texture*>(object_of(resource));
  if (texture == nullptr) return {};
  return TextureShape{texture->width(), texture->height(), texture->format(), true};
}

korvex::Result<Interface, WindowsError> create_fence(void* device) {
  if (device == nullptr || dynamic_cast<const Device*>(object_of(device)) == nullptr) return fail(not_a("device"));
  return Interface::adopt(static_cast<Object*>(new DeviceFence));
}

// The pointer is borrowed from the texture's mapping, so the caller must hold its reference to the
// texture while using it.
std::optional<MappedPixels> mapped_pixels(void* texture) {
  const auto* own = texture ? dynamic_cast<const Texture*>(object_of(texture)) : nullptr;
  if (own == nullptr) return std::nullopt;
  const std::span<const std::uint8_t> pixels = own->pixels();
  return MappedPixels{pixels.data(), pixels.size(), own->row_pitch()};
}

korvex::Result<Interface, WindowsError> create_command_queue(void* device) {
  if (device == nullptr || dynamic_cast<const Device*>(object_of(device)) == nullptr) return fail(not_a("device"));
  return make_command_queue();
}

void run_queue(void* queue) {
  if (auto* commands = queue ? dynamic_cast<CommandQueue*>(object_of(queue)) : nullptr) commands->run();
}

korvex::Result<void, WindowsError> signal_queue(void* queue, void* fence, std::uint64_t value) {
  auto* commands = queue ? dynamic_cast<CommandQueue*>(object_of(queue)) : nullptr;
  if (commands == nullptr) return fail(not_a("command queue"));
  // Only fences from create_fence pass; an opened shared Fence is refused, since its value is the
  // guest's to advance.
  auto* own = fence ? dynamic_cast<DeviceFence*>(object_of(fence)) : nullptr;
  if (own == nullptr) return fail(not_a("device fence"));
  commands->signal(*own, value);
  return korvex::ok();
}

}  // namespace korvex_platform::d3d12

namespace korvex_platform::gpu_standin {

void DeviceFence::complete(std::uint64_t value) {
  std::uint64_t current = completed_.load(std::memory_order_relaxed);
  while (current < value && !completed_.compare_exchange_weak(current, value, std::memory_order_release)) {
  }
}

void CommandQueue::signal(DeviceFence& fence, std::uint64_t value) {
  std::lock_guard hold(lock_);
  // The cloned reference keeps the fence alive even if the caller drops its own before the queue
  // runs.
  signals_.emplace_back(d3d12::clone_interface(static_cast<Object*>(&fence)), value);
}

void CommandQueue::run() {
  std::vector<std::pair<d3d12::Interface, std::uint64_t>> due;
  {
    std::lock_guard hold(lock_);
    // Taking the whole list under the lock lets fences complete, and their references drop,
    // without holding it. A signal queued after the swap waits for the next run.
    due.swap(signals_);
  }
  // The unchecked cast holds because signal() accepts nothing but a DeviceFence.
  for (auto& [fence, value] : due) static_cast<DeviceFence*>(object_of(fence.get()))->complete(value);
}

std::size_t CommandQueue::queued() const {
  std::lock_guard hold(lock_);
  return signals_.size();
}

d3d12::Interface make_command_queue() { return d3d12::Interface::adopt(static_cast<Object*>(new CommandQueue)); }

}  // namespace korvex_platform::gpu_standin
