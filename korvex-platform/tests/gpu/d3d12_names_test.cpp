/*
 * Checks the parts of the Direct3D 12 layer that need no device: the names of shared objects, the
 * text of a LUID, the match between texture formats, and the cloning of an empty interface.
 */
#include "korvex/platform/gpu/d3d12.hpp"

#include <gtest/gtest.h>

namespace {

using namespace korvex_platform::d3d12;

TEST(D3d12Names, LayerObjects) {
  EXPECT_EQ(layer_color_name("Korvex_L_7", 0), "Korvex_L_7_c0");
  EXPECT_EQ(layer_depth_name("Korvex_L_7", 0), "Korvex_L_7_d0");
  EXPECT_EQ(layer_color_name("N", 10), "N_c10");
  EXPECT_EQ(layer_depth_name("N", 10), "N_d10");
  EXPECT_EQ(layer_fence_name("N"), "N_f");
  EXPECT_EQ(layer_fence_name(""), "_f");
}

TEST(D3d12Names, LuidText) {
  struct Case {
    Luid luid;
    const char* text;
  };
  // The signed high half is printed first, as its raw bits: -1 gives ffffffff. Both halves are
  // padded to eight digits, so 0xD1F2 becomes 0000d1f2.
  const Case cases[] = {
      {{0xD1F2, 0}, "00000000:0000d1f2"},
      {{0xFFFFFFFFu, 0x7FFFFFFF}, "7fffffff:ffffffff"},
      {{0, -1}, "ffffffff:00000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(luid_text(c.luid), c.text);
}

TEST(D3d12Formats, ATextureHoldsItsOwnFormatOrViewsOfItsTypelessForm) {
  struct Case {
    std::uint32_t texture, wanted;
    bool holds;
  };
  // The match goes one way: a texture of 27 holds 28, but one of 28 doesn't hold 27. A typeless
  // form serves only its own family, so 39 holds 41 and not 28. Equal numbers match, even 0 with
  // 0.
  const Case cases[] = {
      {28, 28, true},  {27, 28, true},  {87, 87, true},  {90, 87, true},  {41, 41, true},
      {39, 41, true},  {87, 28, false}, {28, 87, false}, {28, 41, false}, {41, 28, false},
      {27, 87, false}, {90, 28, false}, {39, 28, false}, {28, 27, false}, {0, 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(format_holds(c.texture, c.wanted), c.holds) << c.texture << " " << c.wanted;
}

TEST(D3d12Interface, CloneOfNoneIsNone) {
  Interface none = clone_interface(nullptr);
  EXPECT_FALSE(none);
}

}  // namespace
