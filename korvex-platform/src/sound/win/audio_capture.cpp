// Windows: the process-loopback capture. A thread of its own activates an
// audio client for "VAD\Process_Loopback" with the target process (and its
// tree), waits at most five seconds for the activation's answer, then records
// event-driven (20 ms buffer, 100 ms waits) until the deadline. The caller
// joins it. The completion handler is agile and only sets an event, since the
// system may call it on a thread of its own; it owns that event, so a late
// answer after the five seconds touches nothing the capture has let go.
#include "korvex/platform/sound/audio_capture.hpp"

#include "korvex/platform/fail.hpp"
#include "korvex/platform/system/system_library.hpp"
#include "system/win/windows.hpp"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objidl.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace korvex_platform::audio {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the bits of the HRESULT as an unsigned code: E_POINTER becomes 0x80004003.
WindowsError hresult_error(HRESULT hr) { return WindowsError{static_cast<std::uint32_t>(hr), std::nullopt}; }
WindowsError own_error(std::string_view text) { return WindowsError{CAPTURE_FAILURE, std::string(text)}; }

// AUDIOCLIENT_ACTIVATION_PARAMS (audioclientactivationparams.h, which
// mingw-w64 lacks): the activation type, then the process-loopback part.
struct ActivationParams {
  std::uint32_t activation_type;  // 1: AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK
  std::uint32_t target_process_id;
  std::uint32_t loopback_mode;  // 0: PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE
};
// The struct goes to the system as raw bytes with their size, so padding or a changed field would
// break the call.
static_assert(sizeof(ActivationParams) == 12);

constexpr DWORD STREAM_FLAGS = 0x80060000;          // loopback, event callback, automatic PCM conversion
// Counted in units of 100 ns: 200000 of them are 20 ms.
constexpr REFERENCE_TIME BUFFER_DURATION = 200000;  // 20 ms

// Releases a COM interface when it goes.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (p_ != nullptr) p_->Release();
  }
  // A copy would release the same reference twice.
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  // For calls that fill in a new reference. An earlier pointer would not be released, so each
  // ComRef is filled at most once.
  T** out() { return &p_; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Counted by reference and deletes itself at zero. The maker owns the first reference, and the
// event and the marshaler go with the object, so a reference held elsewhere keeps the event open
// after the capture has returned.
class CompletionHandler final : public IActivateAudioInterfaceCompletionHandler, public IAgileObject {
 public:
  static CompletionHandler* make() {
    // Manual reset: once set it stays set, so an answer that comes before the wait begins is not
    // lost.
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) return nullptr;
    // The form that returns null, so that the event can still be closed when memory runs out.
    auto* handler = new (std::nothrow) CompletionHandler(done);
    if (handler == nullptr) {
      ::CloseHandle(done);
      return nullptr;
    }
    // The free-threaded marshaler answers IMarshal for the handler.
    ::CoCreateFreeThreadedMarshaler(static_cast<IActivateAudioInterfaceCompletionHandler*>(handler),
                                    &handler->marshaler_);
    return handler;
  }

  HANDLE done() const { return done_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Both bases derive from IUnknown, so the cast names one of them; COM requires the same
    // IUnknown pointer each time.
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IActivateAudioInterfaceCompletionHandler)) {
      *out = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
    } else if (riid == __uuidof(IAgileObject)) {
      *out = static_cast<IAgileObject*>(this);
    } else if (riid == __uuidof(IMarshal) && marshaler_ != nullptr) {
      // The marshaler's own QueryInterface counts the reference, so AddRef below is skipped.
      return marshaler_->QueryInterface(riid, out);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local, because the members are gone after the delete.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
    ::SetEvent(done_);
    return S_OK;
  }

 private:
  explicit CompletionHandler(HANDLE done) : done_(done) {}
  ~CompletionHandler() {
    if (marshaler_ != nullptr) marshaler_->Release();
    ::CloseHandle(done_);
  }

  std::atomic<ULONG> refs_{1};
  HANDLE done_;
  IUnknown* marshaler_ = nullptr;
};

using ActivateAsync = HRESULT WINAPI(LPCWSTR, REFIID, PROPVARIANT*, IActivateAudioInterfaceCompletionHandler*,
                                     IActivateAudioInterfaceAsyncOperation**);

korvex::Result<Pcm, WindowsError> capture(std::uint32_t pid, std::chrono::nanoseconds duration) {
  // Set before the activation, so the wait for it uses up part of the duration: three seconds
  // asked and one spent activating leave about two of sound. If the activation takes longer than
  // the duration, the result is an empty recording, not an error.
  const auto deadline = Clock::now() + duration;
  Pcm pcm;
  HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return fail(hresult_error(hr));

  ActivationParams params{1, pid, 0};
  PROPVARIANT activation{};
  activation.vt = VT_BLOB;
  activation.blob.cbSize = sizeof params;
  // Points at the local params, which stays alive for the whole function; the blob must not be
  // freed through the PROPVARIANT.
  activation.blob.pBlobData = reinterpret_cast<BYTE*>(&params);

  // Gives back the maker's reference on every return path, the timeout included.
  struct HandlerRef {
    CompletionHandler* handler = CompletionHandler::make();
    ~HandlerRef() {
      if (handler != nullptr) handler->Release();
    }
  } handler;
  if (handler.handler == nullptr) return fail(last_error());

  // Looked up at run time, so a system without the function gives an error here instead of keeping
  // the program from loading.
  auto activate = system_function<ActivateAsync>(L"mmdevapi.dll", "ActivateAudioInterfaceAsync");
  if (!activate) return fail(activate.error());
  ComRef<IActivateAudioInterfaceAsyncOperation> operation;
  hr = (*activate)(L"VAD\\Process_Loopback", __uuidof(IAudioClient), &activation, handler.handler, operation.out());
  if (FAILED(hr)) return fail(hresult_error(hr));
  if (!operation) return fail(hresult_error(E_POINTER));
  const DWORD limit = static_cast<DWORD>(std::chrono::milliseconds(ACTIVATION_LIMIT).count());
  if (::WaitForSingleObject(handler.handler->done(), limit) != WAIT_OBJECT_0) {
    return fail(own_error(ACTIVATION_TIMED_OUT));
  }

  // Two results come back: hr says whether the answer could be fetched, activated whether the
  // activation itself worked. Both are checked before the interface is used.
  HRESULT activated = S_OK;
  ComRef<IUnknown> answer;
  hr = operation->GetActivateResult(&activated, answer.out());
  if (FAILED(hr)) return fail(hresult_error(hr));
  if (FAILED(activated)) return fail(hresult_error(activated));
  if (!answer) return fail(own_error(NO_AUDIO_CLIENT));
  ComRef<IAudioClient> client;
  hr = answer->QueryInterface(__uuidof(IAudioClient), reinterpret_cast<void**>(client.out()));
  if (FAILED(hr) || !client) return fail(hresult_error(E_POINTER));

  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = CHANNELS;
  format.nSamplesPerSec = RATE;
  format.nAvgBytesPerSec = RATE * CHANNELS * 2;
  // Bytes per frame: two per sample for each channel, so 4 for stereo. The rate of bytes above is
  // this times RATE.
  format.nBlockAlign = CHANNELS * 2;
  format.wBitsPerSample = 16;
  format.cbSize = 0;
  // Has to come before SetEventHandle, GetService and Start, which fail on a client that is not
  // initialized. In event mode Start also needs the event to be set first.
  hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, STREAM_FLAGS, BUFFER_DURATION, 0, &format, nullptr);
  if (FAILED(hr)) return fail(hresult_error(hr));

  win::Handle ready(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!ready) return fail(last_error());
  hr = client->SetEventHandle(ready.get());
  if (FAILED(hr)) return fail(hresult_error(hr));
  ComRef<IAudioCaptureClient> capture_client;
  hr = client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(capture_client.out()));
  if (FAILED(hr)) return fail(hresult_error(hr));
  if (!capture_client) return fail(hresult_error(E_POINTER));
  hr = client->Start();
  if (FAILED(hr)) return fail(hresult_error(hr));

  HRESULT failed = S_OK;  // the loop's failure; S_OK while there is none
  while (SUCCEEDED(failed) && Clock::now() < deadline) {
    // The short wait lets the loop look at the deadline even when no sound arrives, so silence
    // delays the end by about 100 ms at most.
    if (::WaitForSingleObject(ready.get(), 100) != WAIT_OBJECT_0) continue;
    // One event may stand for several packets, so all that are waiting are taken before the next
    // wait.
    for (;;) {
      UINT32 packet = 0;
      hr = capture_client->GetNextPacketSize(&packet);
      if (FAILED(hr)) {
        failed = hr;
        break;
      }
      if (packet == 0) break;
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      hr = capture_client->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
      if (FAILED(hr)) {
        failed = hr;
        break;
      }
      // With the silent flag the buffer's content is meaningless, so zeros are added in its place,
      // at most 48000 samples (24000 stereo frames) for one packet.
      if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr) {
        pcm.samples.insert(pcm.samples.end(), std::min<std::size_t>(std::size_t{frames} * 2, 48000), 0);
      } else {
        const auto* samples = reinterpret_cast<const std::int16_t*>(data);
        pcm.samples.insert(pcm.samples.end(), samples, samples + std::size_t{frames} * 2);
      }
      // Comes after the copy, because the data pointer is not valid once the buffer is released.
      // The next GetBuffer needs this release first.
      hr = capture_client->ReleaseBuffer(frames);
      if (FAILED(hr)) {
        failed = hr;
        break;
      }
    }
  }
  client->Stop();
  // A failure in the loop discards what was recorded so far.
  if (FAILED(failed)) return fail(hresult_error(failed));
  return pcm;
}

}  // namespace

// Runs the capture on its own thread, so its COM set-up doesn't meet the caller's, and blocks
// until it ends. The optional stays empty unless capture returned, which tells a result of any
// kind from an exception.
korvex::Result<Pcm, WindowsError> capture_process_audio(std::uint32_t pid, std::chrono::nanoseconds duration) {
  std::optional<korvex::Result<Pcm, WindowsError>> outcome;
  bool panicked = false;
  std::thread worker;
  try {
    worker = std::thread([&]() noexcept {
      // An exception leaving the thread would terminate the program; running out of memory for the
      // samples, for one, is reported through the flag instead.
      try {
        outcome.emplace(capture(pid, duration));
      } catch (...) {
        panicked = true;
      }
    });
  } catch (...) {
    return fail(own_error(CAPTURE_THREAD_NOT_STARTED));
  }
  // After the join the thread's writes are visible here, so outcome and panicked need no lock.
  worker.join();
  if (panicked || !outcome) return fail(own_error(CAPTURE_THREAD_PANICKED));
  return std::move(*outcome);
}

}  // namespace korvex_platform::audio
