// GPU pictures towards a host that publishes no adapter: there is no adapter
// to make a Direct3D 11 device on, and the reason names the adapter.
#include <gtest/gtest.h>

#include "korvex/base/system.hpp"
#include "korvex/demo_world/gpu_pictures.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_demo_world {
namespace {

namespace kp = korvex_protocol;

TEST(GpuPictures, AHostWithoutAnAdapterGivesNoDevice) {
  const std::string tag = std::to_string(korvex_base::system::current_process_id());
  const std::string discovery_name = "Local\\Korvex_Discovery_gpu_pictures_" + tag;
  const std::string game = "demo-world.gpu." + tag;
  auto discovery = kp::Discovery::create(discovery_name);
  ASSERT_TRUE(discovery) << discovery.error().text();
  auto channel = kp::Channel::create(kp::names::channel_name(game, korvex_base::system::current_process_id()), game);
  ASSERT_TRUE(channel) << channel.error().text();
  channel->set_host_state(kp::HostState::Ready);
  ASSERT_TRUE(discovery->register_entry(game, 0, channel->name()));
  korvex_guest::GuestConfig config = korvex_guest::GuestConfig::make(game);
  config.discovery_name = discovery_name;
  auto guest = korvex_guest::Guest::try_connect(config);
  ASSERT_TRUE(guest) << guest.error();

  auto pictures = GpuPictures::create(*guest);
  ASSERT_FALSE(pictures);
  EXPECT_EQ(pictures.error().rfind("adapter: ", 0), 0u) << pictures.error();
  EXPECT_GT(pictures.error().size(), std::string("adapter: ").size());
}

TEST(GpuPictures, PictureSizesFromTheHostAreCheckedBeforeUse) {
  struct Case {
    std::uint32_t width, height;
    bool fits;
  };
  for (const Case& c : {Case{1, 1, true}, Case{640, 360, true}, Case{8192, 8192, true}, Case{0, 360, false},
                        Case{640, 0, false}, Case{8193, 1, false}, Case{1, 8193, false}, Case{1, 4294967295u, false},
                        Case{4294967295u, 4294967295u, false}}) {
    auto checked = check_picture_size(c.width, c.height);
    EXPECT_EQ(static_cast<bool>(checked), c.fits) << c.width << "x" << c.height;
    if (!checked) {
      EXPECT_EQ(checked.error(), "a picture can't be " + std::to_string(c.width) + "x" + std::to_string(c.height));
    }
  }
}

}  // namespace
}  // namespace korvex_demo_world
