// A fake graphics runtime for the capture's bookkeeping: a GPU whose shared
// sets record what is asked of them (copies, barriers, submissions, signals)
// and whose fence completes when the test says so; reference counts of the
// game's objects; a link to a real channel (made by the test as the host)
// with a connection count of the test's choosing.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvex/base/system.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/unreal/capture/capture.hpp"
#include "korvex/unreal/capture/capture11.hpp"
#include "korvex/unreal/capture/kit_services.hpp"
#include "korvex/unreal/capture/testing.hpp"

namespace korvex_unreal::capture::testing {

// CaptureFixture puts a FakePlatform and a FakeLink in place as the capture's process-wide
// platform and link port. The platform hands out FakeGpu12 and FakeGpu11, whose create_shared
// builds the fake sets. A set keeps references into the GPU that made it: it writes to that GPU's
// log and reads its completed value, so a test moves the fence by assigning one field, and the GPU
// must outlive its sets. Tests compare the log's text exactly, so its wording matters. Names join
// the process id and a counter, which keeps channels apart within a process and between running
// ones.
inline std::string unique_name(std::string_view what) {
  static std::atomic<int> counter{0};
  return "Local\\KvxKit_" + std::string(what) + "_" + std::to_string(korvex_base::system::current_process_id()) + "_" +
         std::to_string(++counter);
}

// What the fake GPU was asked to do, in order.
struct GpuLog {
  // Held by add and take alike, so calls logged from different threads neither tear the vector nor
  // get lost between reading and emptying.
  std::mutex lock;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard guard(lock);
    calls.push_back(std::move(call));
  }
  // Empties the log as it returns it, so a second take shows only what was asked since the first.
  std::vector<std::string> take() {
    std::lock_guard guard(lock);
    return std::exchange(calls, {});
  }
};

// Barriers on the colour resource 4>128 and on another resource 16>128 give "color 4>128,depth
// 16>128". Whatever isn't the colour pointer is called depth, and no barriers give an empty text.
inline std::string barrier_text(std::span<const CopyBarrier> barriers, void* color) {
  std::string out;
  for (const auto& b : barriers) {
    out += std::string(out.empty() ? "" : ",") + (b.resource == color ? "color" : "depth") + " " +
           std::to_string(b.before) + ">" + std::to_string(b.after);
  }
  return out;
}

class FakeSet12 final : public SharedSet12 {
 public:
  // The fence value and the failure flag are held by reference, so a test can change them after
  // the set exists and the next call sees it.
  FakeSet12(GpuLog& log, std::string name, std::uint64_t& completed, bool& fail_record)
      : log_(log), name_(std::move(name)), completed_(completed), fail_record_(fail_record) {}
  // Puts the end of a set into the same ordered log as its work, so a test can see whether it was
  // let go before or after a submission or signal.
  ~FakeSet12() override { log_.add("release " + name_); }
  Luid adapter() const override { return {0x1234, 0}; }
  // The set's own address stands for its command list: non-null and different for sets alive
  // together, but only good for comparing, not for calling.
  void* copy_list() const override { return const_cast<FakeSet12*>(this); }
  std::uint64_t completed() override { return completed_; }
  korvex::Result<void, std::string> record_copy(std::uint32_t allocator, std::span<const CopyBarrier> to_copy,
                                                std::span<const CopyBarrier> back, void* colour, void*,
                                                std::uint32_t buffer) override {
    // Checked before logging, so a recording that fails leaves no "record" entry.
    if (fail_record_) return korvex::Err{std::string("E_FAIL (0x80004005)")};
    log_.add("record allocator " + std::to_string(allocator) + " buffer " + std::to_string(buffer) + " [" +
             barrier_text(to_copy, colour) + "] [" + barrier_text(back, colour) + "]");
    return korvex::ok();
  }
  void submit(void*) override { log_.add("submit"); }
  // Only notes the value. The fence doesn't advance by itself: the copy stays unfinished until the
  // test raises completed far enough.
  korvex::Result<void, std::string> signal(void*, std::uint64_t value) override {
    log_.add("signal " + std::to_string(value));
    return korvex::ok();
  }

 private:
  GpuLog& log_;
  std::string name_;
  std::uint64_t& completed_;  // the fence of every generation completes alike
  bool& fail_record_;
};

class FakeGpu12 final : public Gpu12 {
 public:
  GpuLog log;
  // Only queues that differ need an entry; a queue not listed here is taken as Direct.
  std::map<void*, QueueKind> queues;
  // Counts releases only, starting from 0 for an object not seen before; unlike the D3D11 fake's
  // references it isn't a balance.
  std::map<void*, int> released;
  std::uint64_t completed = 0;
  bool fail_create = false;
  bool fail_record = false;
  bool throw_on_create = false;  // a failure the kit didn't foresee

  QueueKind queue_kind(void* queue) override {
    const auto found = queues.find(queue);
    return found == queues.end() ? QueueKind::Direct : found->second;
  }
  korvex::Result<std::unique_ptr<SharedSet12>, std::string> create_shared(void*, std::uint32_t width,
                                                                          std::uint32_t height, std::uint32_t format,
                                                                          const std::string& name) override {
    // The exception wins over the error result when both flags are set, and either one leaves
    // before the "create" entry is logged.
    if (throw_on_create) throw std::runtime_error("unforeseen");
    if (fail_create) return korvex::Err{std::string("The parameter is incorrect. (0x80070057)")};
    log.add("create " + name + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
            std::to_string(format));
    return std::unique_ptr<SharedSet12>(std::make_unique<FakeSet12>(log, name, completed, fail_record));
  }
  void release(void* object) override { ++released[object]; }
};

// The D3D11 set numbers its own copies, where the D3D12 one is told which value to signal. It
// starts without sources, and forget_sources drops them silently, so a remake shows in the log as
// another "sources" entry.
class FakeSet11 final : public SharedSet11 {
 public:
  FakeSet11(GpuLog& log, std::string name, std::uint64_t& completed)
      : log_(log), name_(std::move(name)), completed_(completed) {}
  ~FakeSet11() override { log_.add("release " + name_); }
  Luid adapter() const override { return {0x1234, 0}; }
  std::uint64_t completed() override { return completed_; }
  // The value of the newest copy, or 0 before the first; it can run ahead of completed, which is
  // how a copy still in flight looks.
  std::uint64_t last_signalled() const override { return value_; }
  bool has_sources() const override { return sources_; }
  korvex::Result<void, std::string> make_sources(void*, void* depth) override {
    log_.add(std::string("sources ") + (depth ? "color+depth" : "color"));
    sources_ = true;
    return korvex::ok();
  }
  void forget_sources() override { sources_ = false; }
  // The first copy returns 1, the second 2, and so on. With completed at 1 after two copies, the
  // second is still pending.
  korvex::Result<std::uint64_t, std::string> copy_in(void*, std::uint32_t buffer) override {
    log_.add("copy_in buffer " + std::to_string(buffer));
    return ++value_;
  }

 private:
  GpuLog& log_;
  std::string name_;
  std::uint64_t& completed_;
  std::uint64_t value_ = 0;
  bool sources_ = false;
};

class FakeGpu11 final : public Gpu11 {
 public:
  GpuLog log;
  // A balance: add_ref raises it and release lowers it, so an object whose references were all
  // given back stands at 0 again.
  std::map<void*, int> references;
  std::map<void*, TextureInfo11> textures;
  std::uint64_t completed = 0;
  // Only their addresses matter: they stand for the device and the immediate context, and are the
  // keys to look up in references.
  int device = 0, context = 0;

  void add_ref(void* object) override { ++references[object]; }
  void release(void* object) override { --references[object]; }
  // Returns the device with a reference already taken, as COM getters do, so the caller owes one
  // release; immediate_context follows the same rule.
  korvex::Result<void*, std::string> device_of(void*) override {
    add_ref(&device);
    return static_cast<void*>(&device);
  }
  // A texture the test didn't describe gets a value-initialised entry instead of an error.
  TextureInfo11 describe(void* texture) override { return textures[texture]; }
  korvex::Result<std::unique_ptr<SharedSet11>, std::string> create_shared(void*, std::uint32_t width,
                                                                          std::uint32_t height,
                                                                          const std::string& name) override {
    log.add("create " + name + " " + std::to_string(width) + "x" + std::to_string(height));
    return std::unique_ptr<SharedSet11>(std::make_unique<FakeSet11>(log, name, completed));
  }
  korvex::Result<void*, std::string> immediate_context(void*) override {
    add_ref(&context);
    return static_cast<void*>(&context);
  }
};

class FakePlatform final : public Platform {
 public:
  // By default only the D3D12 runtime counts as loaded; a test of the D3D11 side has to switch
  // d3d11 on.
  std::atomic<bool> d3d12{true}, d3d11{false};
  std::atomic<int> installs12{0}, installs11{0};
  std::optional<std::string> install12_error, install11_error;
  FakeGpu12 g12;
  FakeGpu11 g11;

  // Names are matched exactly, case and extension included; for another library the answer is
  // false.
  bool runtime_loaded(std::string_view library) override {
    return library == "d3d12.dll" ? d3d12.load() : library == "d3d11.dll" ? d3d11.load() : false;
  }
  korvex::Result<void, std::string> install_d3d12() override {
    // Counted before the error is looked at, so failed attempts show too and a test can tell a
    // retry from a single try.
    ++installs12;
    if (install12_error) return korvex::Err{*install12_error};
    return korvex::ok();
  }
  korvex::Result<void, std::string> install_d3d11() override {
    ++installs11;
    if (install11_error) return korvex::Err{*install11_error};
    return korvex::ok();
  }
  Gpu12& gpu12() override { return g12; }
  Gpu11& gpu11() override { return g11; }
};

// The host's channel and the kit's view of it.
class FakeLink final : public LinkPort {
 public:
  // The host side must come first, because the guest opens the channel by the host's name.
  FakeLink() {
    auto made = korvex_protocol::Channel::create(unique_name("ch"), "kit-game");
    EXPECT_TRUE(made.has_value());
    host.emplace(std::move(*made));
    auto opened = korvex_protocol::GuestChannel::open(host->name());
    EXPECT_TRUE(opened.has_value());
    guest.emplace(std::move(*opened));
  }
  // The kit's side only, on a channel another process made.
  explicit FakeLink(const std::string& existing) {
    // Failing to open isn't a test failure here: open becomes false and with_channel passes null.
    // The host stays empty on this path, so buffer and layer0 mustn't be called.
    auto opened = korvex_protocol::GuestChannel::open(existing);
    if (opened) guest.emplace(std::move(*opened));
    open = guest.has_value();
  }
  std::uint64_t connection_count() const override { return connections; }
  void with_channel(ChannelWork& work) override {
    // Held for the whole of the work, so work must not call with_channel again on this link: the
    // mutex isn't recursive. A closed link still runs the work, with a null channel.
    std::lock_guard guard(slot);
    work.run(open ? &*guest : nullptr);
  }
  korvex_protocol::LayerBuffer& buffer(std::uint32_t index) { return host->layout().layer_buffers.buffers[0][index]; }
  const korvex_protocol::LayerDesc& layer0() { return host->layout().layer_set.layers[0]; }

  std::optional<korvex_protocol::Channel> host;
  std::optional<korvex_protocol::GuestChannel> guest;
  std::mutex slot;
  bool open = true;
  std::uint64_t connections = 1;
};

// Installs the fakes for one test and puts the process-wide state back after it.
struct CaptureFixture : ::testing::Test {
  FakePlatform gpu;
  FakeLink link;
  CaptureFixture() {
    // Clears what an earlier test left in the process before the new fakes are put in place.
    reset_capture12_for_tests();
    capture11::reset_capture11_for_tests();
    set_platform(&gpu);
    set_link_port(&link);
  }
  // The resets come first, while the fakes are still installed, and the pointers are cleared
  // before the members gpu and link are destroyed after this body. The debug switches are cleared
  // as well, since a test may have set them itself.
  ~CaptureFixture() override {
    reset_capture12_for_tests();
    capture11::reset_capture11_for_tests();
    set_link_port(nullptr);
    set_platform(nullptr);
    set_debug_switches(nullptr);
  }
};

}  // namespace korvex_unreal::capture::testing
