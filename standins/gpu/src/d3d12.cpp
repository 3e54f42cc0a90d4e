// Linux: shared "GPU" textures and fences over named shared memory (the
// stand-in of gpu_standin.hpp) behind the same calls as on Windows. The other
// side can cut any of these mappings short: every read or write of their
// bytes here runs guarded (korvex/protocol/guarded_access.hpp).
#include "korvex/platform/gpu/d3d12.hpp"

#include "korvex/protocol/guarded_access.hpp"
#include "korvex/platform/fail.hpp"
#include "korvex/standins/gpu_standin.hpp"

#include <cstring>

namespace korvex_platform {
namespace {

// Turns named shared memory into reference-counted texture and fence objects, for the side that
// creates them and the side that opens them. A creator fills in the header and publishes the magic
// last; an opener checks the size, copies the header under guard, validates the copy and hands the
// object out in an Interface. Completed values are not copied at opening but read from the mapping
// on each call. Failures of the shared memory pass through one conversion, which keeps a missing
// name apart from other errors.
WindowsError mapping_error(const korvex_protocol::ProtocolError& error) {
  std::uint32_t code = error.is<korvex_protocol::protocol_error::NotFound>() ? FILE_NOT_FOUND : UNSPECIFIED_FAILURE;
  return WindowsError{code, error.text()};
}

}  // namespace
}  // namespace korvex_platform

namespace korvex_platform::d3d12 {

using namespace gpu_standin;

// Gives up this Interface's reference, which deletes the object if it was the last. Clearing the
// pointer makes a second reset do nothing.
void Interface::reset() {
  if (native_ != nullptr) object_of(native_)->release();
  native_ = nullptr;
}

// The count goes up before adopt because adopt takes over a reference that already exists, as it
// does for a new object, whose count starts at 1.
Interface clone_interface(void* native) {
  if (native == nullptr) return Interface{};
  object_of(native)->add_ref();
  return Interface::adopt(native);
}

namespace {

WindowsError bad_object(std::string_view name, std::string_view what) {
  return WindowsError{INVALID_PARAMETER, "shared object `" + std::string(name) + "` " + std::string(what)};
}

korvex::Result<korvex_protocol::SharedMemory, WindowsError> open_mapping(std::string_view name) {
  auto mapping = korvex_protocol::SharedMemory::open(name);
  if (!mapping) return fail(mapping_error(mapping.error()));
  return std::move(*mapping);
}

// The head of a mapping at least `size` bytes long, with its magic read first;
// the mapping's error when it was cut short under the read.
template <class Head>
korvex::Result<Head, WindowsError> head_of(const korvex_protocol::SharedMemory& mapping) {
  auto read = korvex_protocol::guarded(mapping, [&] {
    Head head;
    // Acquire pairs with the release store of the magic in create: whoever sees the magic also
    // sees the fields written before it.
    const std::uint32_t magic = std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(mapping.data()))
                                    .load(std::memory_order_acquire);
    std::memcpy(&head, mapping.data(), sizeof head);
    // The memcpy read the magic a second time, without ordering. Putting the first value back
    // makes the caller judge the one that was loaded before the other fields.
    head.magic = magic;
    return head;
  });
  if (!read) return fail(mapping_error(read.error()));
  return *read;
}

}  // namespace

korvex::Result<Interface, WindowsError> open_shared_resource(void*, std::string_view name) {
  auto mapping = open_mapping(name);
  if (!mapping) return fail(mapping.error());
  // Must come before head_of, which reads a whole header without looking at the size, and it keeps
  // the subtraction for room from wrapping below zero.
  if (mapping->size() < sizeof(TextureHeader)) return fail(bad_object(name, "is too small for a texture"));
  auto read = head_of<TextureHeader>(*mapping);  // checked once, used as checked
  if (!read) return fail(read.error());
  const TextureHeader& header = *read;
  if (header.magic != TEXTURE_MAGIC) return fail(bad_object(name, "is not a texture"));
  if (header.version != FORMAT_VERSION) return fail(bad_object(name, "has another version"));
  std::uint64_t room = mapping->size() - sizeof(TextureHeader);
  std::uint64_t rows = static_cast<std::uint64_t>(header.row_pitch) * header.height;  // both 32-bit: no overflow
  // The two comparisons chain: rows fit in pixel_bytes, and pixel_bytes fit in the room behind the
  // header. A 1920x1080 picture at 4 bytes per pixel has a pitch of 7680 and 8294400 bytes of
  // rows, so its mapping needs at least 8294464 bytes.
  if (header.width > MAX_DIMENSION || header.height > MAX_DIMENSION || header.pixel_bytes > room ||
      rows > header.pixel_bytes) {
    return fail(bad_object(name, "has a size that does not fit its mapping"));
  }
  // The header refers to the local copy, not to the mapping, so it stays valid when the mapping is
  // moved. The cast to Object* matters because the pointer travels as void* and object_of turns it
  // back into exactly that type.
  return Interface::adopt(static_cast<Object*>(new Texture(std::move(*mapping), header)));
}

korvex::Result<Interface, WindowsError> open_shared_fence(void*, std::string_view name) {
  auto mapping = open_mapping(name);
  if (!mapping) return fail(mapping.error());
  if (mapping->size() < sizeof(FenceBlock)) return fail(bad_object(name, "is too small for a fence"));
  auto head = head_of<FenceBlock>(*mapping);
  if (!head) return fail(head.error());
  if (head->magic != FENCE_MAGIC) return fail(bad_object(name, "is not a fence"));
  return Interface::adopt(static_cast<Object*>(new Fence(std::move(*mapping))));
}

Luid adapter_luid(void* device) { return static_cast<const Device*>(object_of(device))->adapter(); }

// Serves both kinds of fence. Whatever is not a DeviceFence is taken for an opened Fence without a
// check, so callers must pass one of the two.
std::uint64_t fence_completed_value(void* fence) {
  if (const auto* own = dynamic_cast<const DeviceFence*>(object_of(fence))) return own->completed();
  return static_cast<const Fence*>(object_of(fence))->completed();
}

// Gives the mapping a caller needs to guard its own reads. Null, and objects without shared memory
// such as a DeviceFence, give nullptr.
const korvex_protocol::SharedMemory* shared_memory_of(void* object) {
  if (object == nullptr) return nullptr;
  if (const auto* texture = dynamic_cast<const Texture*>(object_of(object))) return &texture->mapping();
  if (const auto* fence = dynamic_cast<const Fence*>(object_of(object))) return &fence->mapping();
  return nullptr;
}

}  // namespace korvex_platform::d3d12

namespace korvex_platform::gpu_standin {

d3d12::Interface make_device(d3d12::Luid adapter) {
  return d3d12::Interface::adopt(static_cast<Object*>(new Device(adapter)));
}

namespace {
// Shared by the host's Fence and the guest's SharedFence. The acquire load pairs with the release
// in SharedFence::signal, so work done before a signal is visible to whoever reads its value.
std::uint64_t load_completed(const korvex_protocol::SharedMemory& mapping) {
  return korvex_protocol::guarded_or(mapping, std::uint64_t{0}, [&] {
    auto* block = reinterpret_cast<FenceBlock*>(mapping.data());
    return std::atomic_ref<std::uint64_t>(block->completed).load(std::memory_order_acquire);
  });
}
}  // namespace

std::uint64_t Fence::completed() const { return load_completed(mapping_); }

d3d12::Luid Fence::adapter() const {
  return korvex_protocol::guarded_or(mapping_, d3d12::Luid{}, [&] {
    const auto* block = reinterpret_cast<const FenceBlock*>(mapping_.data());
    return d3d12::Luid{block->adapter_low, block->adapter_high};
  });
}

korvex::Result<SharedTexture, WindowsError> SharedTexture::create(std::string_view name, std::uint32_t width,
                                                                  std::uint32_t height, std::uint32_t format,
                                                                  std::uint32_t bytes_per_pixel, d3d12::Luid adapter) {
  if (width == 0 || height == 0 || width > MAX_DIMENSION || height > MAX_DIMENSION || bytes_per_pixel == 0 ||
      bytes_per_pixel > 16) {
    return fail(WindowsError{INVALID_PARAMETER, std::string("texture size out of range")});
  }
  std::uint32_t row_pitch = width * bytes_per_pixel;  // at most 16384 x 16: fits
  // Needs 64 bits: the largest texture, 16384 x 16 bytes per row times 16384 rows, is 4294967296
  // bytes, one more than 32 bits can hold.
  std::uint64_t bytes = static_cast<std::uint64_t>(row_pitch) * height;
  auto mapping = korvex_protocol::SharedMemory::create(name, sizeof(TextureHeader) + bytes);
  if (!mapping) return fail(mapping_error(mapping.error()));
  auto made = korvex_protocol::guarded(*mapping, [&] {
    auto* header = reinterpret_cast<TextureHeader*>(mapping->data());
    header->version = FORMAT_VERSION;
    header->width = width;
    header->height = height;
    header->format = format;
    header->row_pitch = row_pitch;
    header->adapter_low = adapter.low;
    header->adapter_high = adapter.high;
    header->pixel_bytes = bytes;
    // Stored last with release, so an opener never accepts a header whose fields are still being
    // written.
    std::atomic_ref<std::uint32_t>(header->magic).store(TEXTURE_MAGIC, std::memory_order_release);
  });
  if (!made) return fail(mapping_error(made.error()));
  return SharedTexture(std::move(*mapping), static_cast<std::size_t>(bytes), row_pitch);
}

korvex::Result<SharedFence, WindowsError> SharedFence::create(std::string_view name, d3d12::Luid adapter) {
  auto mapping = korvex_protocol::SharedMemory::create(name, sizeof(FenceBlock));
  if (!mapping) return fail(mapping_error(mapping.error()));
  auto made = korvex_protocol::guarded(*mapping, [&] {
    auto* block = reinterpret_cast<FenceBlock*>(mapping->data());
    block->version = FORMAT_VERSION;
    block->adapter_low = adapter.low;
    block->adapter_high = adapter.high;
    std::atomic_ref<std::uint32_t>(block->magic).store(FENCE_MAGIC, std::memory_order_release);
  });
  if (!made) return fail(mapping_error(made.error()));
  return SharedFence(std::move(*mapping));
}

void SharedFence::signal(std::uint64_t value) {
  korvex_protocol::run_guarded(mapping_, [&] {
    auto* block = reinterpret_cast<FenceBlock*>(mapping_.data());
    std::atomic_ref<std::uint64_t> completed(block->completed);
    // A fence's completed value only grows.
    std::uint64_t current = completed.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the loop ends once the stored value has reached value.
    // With 7 stored, signal(5) changes nothing and signal(9) stores 9.
    while (current < value && !completed.compare_exchange_weak(current, value, std::memory_order_release)) {
    }
  });
}

std::uint64_t SharedFence::completed() const { return load_completed(mapping_); }

}  // namespace korvex_platform::gpu_standin
