// GPU pictures towards a host that publishes no adapter: there is no adapter
// to make a Direct3D 11 device on, and the reason names the adapter.
#include <gtest/gtest.h>

#include "korvex/demo_world/gpu_pictures.hpp"
#include "offered_game.hpp"

namespace korvex_demo_world {
namespace {

TEST(GpuPictures, AHostWithoutAnAdapterGivesNoDevice) {
  auto offered = testing::offer_game("gpu");
  ASSERT_TRUE(offered.error.empty()) << offered.error;

  auto pictures = GpuPictures::create(*offered.guest);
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
