// The graphics runtime on Linux: there is none. No Direct3D library is ever
// loaded, so arming never reaches the installs or the GPU; should anything ask,
// the answer is a refusal, never a crash.
#include "korvex/unreal/capture/gpu.hpp"
#include "korvex/unreal/capture/kit_services.hpp"

namespace korvex_unreal::capture {
namespace {

// The error type of these results is std::string, so each refusal below wraps this one literal in
// a fresh string.
constexpr const char* NO_DIRECT3D = "this system has no Direct3D";

class NoGpu12 final : public Gpu12 {
 public:
  // The pointer is not looked at, so null is as good as any other. Other is also what the Direct3D
  // 12 implementation answers for a queue that isn't a direct one.
  QueueKind queue_kind(void*) override { return QueueKind::Other; }
  korvex::Result<std::unique_ptr<SharedSet12>, std::string> create_shared(void*, std::uint32_t, std::uint32_t,
                                                                          std::uint32_t, const std::string&) override {
    return korvex::Err{std::string(NO_DIRECT3D)};
  }
  // There is nothing to give back: create_shared hands out no objects here.
  void release(void*) override {}
};

class NoGpu11 final : public Gpu11 {
 public:
  void add_ref(void*) override {}
  void release(void*) override {}
  korvex::Result<void*, std::string> device_of(void*) override { return korvex::Err{std::string(NO_DIRECT3D)}; }
  // This method has no error to return, unlike device_of and immediate_context, so it answers with
  // a value-initialised description.
  TextureInfo11 describe(void*) override { return {}; }
  korvex::Result<std::unique_ptr<SharedSet11>, std::string> create_shared(void*, std::uint32_t, std::uint32_t,
                                                                          const std::string&) override {
    return korvex::Err{std::string(NO_DIRECT3D)};
  }
  korvex::Result<void*, std::string> immediate_context(void*) override { return korvex::Err{std::string(NO_DIRECT3D)}; }
};

class NoDirect3D final : public Platform {
 public:
  bool runtime_loaded(std::string_view) override { return false; }
  korvex::Result<void, std::string> install_d3d12() override { return korvex::Err{std::string(NO_DIRECT3D)}; }
  korvex::Result<void, std::string> install_d3d11() override { return korvex::Err{std::string(NO_DIRECT3D)}; }
  Gpu12& gpu12() override { return gpu12_; }
  Gpu11& gpu11() override { return gpu11_; }

 private:
  NoGpu12 gpu12_;
  NoGpu11 gpu11_;
};

}  // namespace

// The static is built once, on the first call, even when several threads arrive together. The
// references that gpu12() and gpu11() return point into this object, so they stay valid as long as
// it does, until the program's statics are destroyed.
Platform& native_platform() {
  static NoDirect3D none;
  return none;
}

}  // namespace korvex_unreal::capture
