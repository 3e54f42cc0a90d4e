// Windows: the per-application audio sessions of Core Audio.
#include "korvex/platform/fail.hpp"
#include "korvex/platform/sound/sound.hpp"
#include "system/win/windows.hpp"

#include <audioclient.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <objbase.h>

namespace korvex_platform {

namespace {

// Walks the audio sessions of the active playback devices and shows a visitor those whose process
// id is in a given set. walk() goes from the device enumerator to each device, its session manager
// and its sessions, holding the COM references in Com objects so that an early return or continue
// still releases them. A matching session is wrapped in a CoreAudioSession that lives only for the
// visitor's call. A failed HRESULT becomes a WindowsError through com_error, with the code kept as
// it is and no description.
WindowsError com_error(HRESULT result) { return WindowsError{static_cast<std::uint32_t>(result), std::nullopt}; }

// An owned COM reference.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  // Drops the held reference before handing out the slot, because the callee overwrites the
  // pointer without releasing what was there. The old reference is gone even if that call then
  // fails.
  T** put() {
    reset();
    return &pointer_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // The pointer is nulled after Release so that a later reset() or the destructor doesn't release
  // it a second time.
  void reset() {
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = nullptr;
  }

 private:
  T* pointer_ = nullptr;
};

// Borrows both pointers without AddRef or Release; the Com objects in walk() own them, so a
// visitor must not keep the session after it returns. The channel pointer may be null and the
// channel methods use it unchecked, so has_channels() has to be asked first.
class CoreAudioSession final : public AudioSession {
 public:
  CoreAudioSession(ISimpleAudioVolume* simple, IChannelAudioVolume* channels) : simple_(simple), channels_(channels) {}
  korvex::Result<float, WindowsError> master_volume() override {
    float volume = 0;
    if (HRESULT hr = simple_->GetMasterVolume(&volume); FAILED(hr)) return fail(com_error(hr));
    return volume;
  }
  korvex::Result<bool, WindowsError> muted() override {
    BOOL muted = FALSE;
    if (HRESULT hr = simple_->GetMute(&muted); FAILED(hr)) return fail(com_error(hr));
    return muted != FALSE;
  }
  korvex::Result<void, WindowsError> set_master_volume(float volume) override {
    if (HRESULT hr = simple_->SetMasterVolume(volume, nullptr); FAILED(hr)) return fail(com_error(hr));
    return korvex::ok();
  }
  korvex::Result<void, WindowsError> set_muted(bool muted) override {
    if (HRESULT hr = simple_->SetMute(muted ? TRUE : FALSE, nullptr); FAILED(hr)) return fail(com_error(hr));
    return korvex::ok();
  }
  bool has_channels() const override { return channels_ != nullptr; }
  korvex::Result<std::uint32_t, WindowsError> channel_count() override {
    UINT32 count = 0;
    if (HRESULT hr = channels_->GetChannelCount(&count); FAILED(hr)) return fail(com_error(hr));
    return count;
  }
  korvex::Result<float, WindowsError> channel_volume(std::uint32_t channel) override {
    float volume = 0;
    if (HRESULT hr = channels_->GetChannelVolume(channel, &volume); FAILED(hr)) return fail(com_error(hr));
    return volume;
  }
  korvex::Result<void, WindowsError> set_channel_volume(std::uint32_t channel, float volume) override {
    if (HRESULT hr = channels_->SetChannelVolume(channel, volume, nullptr); FAILED(hr)) return fail(com_error(hr));
    return korvex::ok();
  }

 private:
  ISimpleAudioVolume* simple_;
  IChannelAudioVolume* channels_;
};

class CoreAudioSessions final : public AudioSessions {
 public:
  // The visitor's answer steers the walk: true goes on, false ends it with success, and an error
  // ends it and is passed on. An error can therefore come after earlier sessions were already
  // visited and changed. A process with sessions on two devices is visited for both.
  korvex::Result<void, WindowsError> walk(const std::unordered_set<std::uint32_t>& tree, const Visit& visit) override {
    // Multithreaded COM on the calling thread (a mixer thread, never the
    // engine's); a thread already in another apartment keeps it.
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Com<IMMDeviceEnumerator> enumerator;
    HRESULT hr = ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                    enumerator.put_void());
    if (FAILED(hr)) return fail(com_error(hr));
    if (!enumerator) return fail(com_error(E_POINTER));
    Com<IMMDeviceCollection> devices;
    if (hr = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, devices.put()); FAILED(hr)) {
      return fail(com_error(hr));
    }
    UINT device_count = 0;
    if (hr = devices->GetCount(&device_count); FAILED(hr)) return fail(com_error(hr));
    for (UINT d = 0; d < device_count; ++d) {
      Com<IMMDevice> device;
      if (hr = devices->Item(d, device.put()); FAILED(hr)) return fail(com_error(hr));
      Com<IAudioSessionManager2> manager;
      hr = device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.put_void());
      // A device that gives no session manager is passed over, so that it doesn't hide the
      // sessions of the others. The enumeration calls around it end the whole walk when they fail.
      if (FAILED(hr) || !manager) continue;
      Com<IAudioSessionEnumerator> sessions;
      if (hr = manager->GetSessionEnumerator(sessions.put()); FAILED(hr)) return fail(com_error(hr));
      int session_count = 0;
      if (hr = sessions->GetCount(&session_count); FAILED(hr)) return fail(com_error(hr));
      for (int s = 0; s < session_count; ++s) {
        Com<IAudioSessionControl> control;
        if (FAILED(sessions->GetSession(s, control.put())) || !control) continue;
        Com<IAudioSessionControl2> control2;
        if (FAILED(control->QueryInterface(__uuidof(IAudioSessionControl2), control2.put_void())) || !control2)
          continue;
        DWORD pid = 0;
        if (FAILED(control2->GetProcessId(&pid))) continue;
        // The filter comes before the volume interfaces are queried, so sessions of other
        // processes cost no further calls.
        if (tree.count(pid) == 0) continue;
        Com<ISimpleAudioVolume> simple;
        if (FAILED(control->QueryInterface(__uuidof(ISimpleAudioVolume), simple.put_void())) || !simple) continue;
        Com<IChannelAudioVolume> channels;
        // Channel volumes are optional: without them the session is still visited, with a null
        // pointer that has_channels() reports as false.
        if (FAILED(control->QueryInterface(__uuidof(IChannelAudioVolume), channels.put_void()))) channels.reset();
        CoreAudioSession session(simple.get(), channels.get());
        auto go_on = visit(session);
        if (!go_on) return fail(go_on.error());
        // Here go_on holds a value; the test above was for an error, this one is for the visitor's
        // wish to stop.
        if (!*go_on) return korvex::ok();
      }
    }
    return korvex::ok();
  }
};

}  // namespace

// The object is built on the first call and shared by all callers; it has no fields, so walks keep
// their state in their own locals.
AudioSessions& system_audio_sessions() {
  static CoreAudioSessions sessions;
  return sessions;
}

}  // namespace korvex_platform
