// Linux: stand-in adapters and devices. The system has no GPU for the layer to
// find, so every identifier but zero names an adapter with that identifier
// (the host's own stand-in adapter among them), and the high-performance
// adapter is the stand-in adapter every stand-in object uses by default.
#include "korvex/platform/gpu/d3d12_device.hpp"

#include "korvex/platform/fail.hpp"
#include "korvex/standins/gpu_standin.hpp"

namespace korvex_platform::d3d12 {
namespace {

using gpu_standin::Object;

constexpr std::string_view STANDIN_ADAPTER_NAME = "Korvex stand-in adapter (software renderer)";

class Adapter final : public Object {
 public:
  explicit Adapter(Luid luid) : luid_(luid) {}
  Luid luid() const { return luid_; }

 private:
  Luid luid_;
};

const Adapter* adapter_of(void* native) { return dynamic_cast<const Adapter*>(gpu_standin::object_of(native)); }

Interface make_adapter(Luid luid) { return Interface::adopt(static_cast<Object*>(new Adapter(luid))); }

}  // namespace

std::string no_adapter_text(Luid luid) { return "no adapter has LUID " + luid_text(luid); }

korvex::Result<Interface, WindowsError> adapter_by_luid(Luid luid) {
  if (luid == Luid{}) return fail(WindowsError{ADAPTER_NOT_FOUND, no_adapter_text(luid)});
  return make_adapter(luid);
}

korvex::Result<Interface, WindowsError> high_performance_adapter() { return make_adapter(gpu_standin::ADAPTER); }

korvex::Result<Interface, WindowsError> create_d3d12_device(void* adapter) {
  const Adapter* stand_in = adapter_of(adapter);
  if (stand_in == nullptr) return fail(WindowsError{INVALID_PARAMETER, std::string(NO_DEVICE)});
  return gpu_standin::make_device(stand_in->luid());
}

std::string adapter_name(void* adapter) {
  return adapter_of(adapter) != nullptr ? std::string(STANDIN_ADAPTER_NAME) : "";
}

Luid luid_of_adapter(void* adapter) {
  const Adapter* stand_in = adapter_of(adapter);
  return stand_in != nullptr ? stand_in->luid() : Luid{};
}

}  // namespace korvex_platform::d3d12
