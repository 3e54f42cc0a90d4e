// The Direct3D 11 exports: publish at once, or queue for the render thread.
#include <algorithm>
#include <cstring>

#include "../handle.hpp"
#include "publish.hpp"

using namespace korvex_guest_c;

namespace {

// Copies the caller's options by value, so a queued picture doesn't depend on the caller's struct
// after the call returns.
KorvexGuestD3D11Options options_of(const KorvexGuestD3D11Options* options) {
  KorvexGuestD3D11Options copy{};
  if (options != nullptr) std::memcpy(&copy, options, sizeof copy);
  return copy;
}

// Runs with a ticket from korvex_guest_d3d11_queue as its event id. The result of publishing is
// dropped here, since the callback returns nothing.
void KORVEX_GUEST_CALL render_event(int event_id) {
  try {
    auto& queue = picture_queue();
    std::lock_guard hold(queue.lock);
    auto found = std::find_if(queue.entries.begin(), queue.entries.end(),
                              [&](const QueuedPicture& p) { return static_cast<std::int32_t>(p.ticket) == event_id; });
    // A ticket already published, or pushed out of the full queue, matches nothing and is ignored.
    if (found == queue.entries.end()) return;
    // Copied out first, because erasing the entry invalidates the iterator.
    const QueuedPicture picture = *found;
    queue.entries.erase(found);
    // Older requests of the same handle are dropped unpublished.
    std::erase_if(queue.entries, [&](const QueuedPicture& p) {
      return p.handle == picture.handle && static_cast<std::int32_t>(p.ticket) <= event_id;
    });
    // Lock order is queue, then handle. The queue stays locked while publishing, so other threads
    // wait to queue.
    std::lock_guard hold_handle(picture.handle->lock);
    publish_on_handle(*picture.handle, nullptr, picture.color, picture.depth, picture.options, picture.flags,
                      picture.camera_id);
  } catch (...) {
  }
}

}  // namespace

extern "C" {

KORVEX_GUEST_API int32_t KORVEX_GUEST_CALL korvex_guest_d3d11_publish(KorvexGuestHandle* guest, void* context,
                                                                      void* colour, void* depth,
                                                                      const KorvexGuestD3D11Options* options, int flags,
                                                                      uint64_t stamp) {
  if (guest == nullptr) return -1;
  try {
    std::lock_guard hold(guest->lock);
    return publish_on_handle(*guest, context, colour, depth, options_of(options), flags, stamp);
  } catch (...) {
    return -1;
  }
}

KORVEX_GUEST_API int32_t KORVEX_GUEST_CALL korvex_guest_d3d11_queue(KorvexGuestHandle* guest, void* colour, void* depth,
                                                                    const KorvexGuestD3D11Options* options, int flags,
                                                                    uint64_t stamp) {
  if (guest == nullptr) return -1;
  try {
    // The handle's lock is released before the queue's is taken: render_event nests them the other
    // way round, so holding both here could deadlock.
    bool failed;
    {
      std::lock_guard hold(guest->lock);
      // The failure flag counts only once the handle has its d3d11 state.
      failed = guest->d3d11 && guest->gpu_failed;
    }
    if (colour == nullptr || failed) return -1;
    const KorvexGuestD3D11Options copy = options_of(options);
    auto& queue = picture_queue();
    std::lock_guard hold(queue.lock);
    // Tickets run from 1 to TICKET_LIMIT, then start again: a counter of 0 gives 1, and a counter
    // of TICKET_LIMIT gives 1 again. A ticket is thus never mistaken for the -1 of a failure.
    const std::int32_t ticket = queue.counter % TICKET_LIMIT + 1;
    queue.counter = ticket;
    while (queue.entries.size() >= QUEUE_LIMIT) queue.entries.pop_front();
    queue.entries.push_back(
        QueuedPicture{guest, colour, depth, stamp, static_cast<std::uint32_t>(ticket), copy, flags});
    return ticket;
  } catch (...) {
    return -1;
  }
}

KORVEX_GUEST_API KorvexGuestRenderEvent KORVEX_GUEST_CALL korvex_guest_d3d11_render_event(void) {
  return &render_event;
}

}  // extern "C"
