// A KorvexGuestView in the engine's scene tree showing the pictures of a
// guest in another process (the picture_guest helper), driven frame by frame
// by the engine's main loop; pixels are read back from the engine textures
// the view shows (image textures for CPU layers, RenderingDevice textures for
// the GPU layer).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "godot/scene3d.hpp"
#include "korvex/testing/child_process.hpp"
#include "support/engine_view.hpp"
#include "support/freeing_handlers.hpp"
#include "support/view_signals.hpp"

using namespace godot;
using namespace std::chrono_literals;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::frames_until;
using korvex_testing::ChildProcess;

namespace {

// The bytes of a packed array.
std::vector<uint8_t> bytes_of(const PackedByteArray& packed) {
  std::vector<uint8_t> out(size_t(packed.size()));
  for (int64_t i = 0; i < packed.size(); ++i) out[size_t(i)] = packed[i];
  return out;
}

class PicturesWithDevice : public korvex_godot::engine_testing::EngineView {
 protected:
  void start_guest(const std::string& mode) {
    auto child = ChildProcess::start(KORVEX_PICTURE_GUEST, {"fake.cube", mode});
    ASSERT_TRUE(child) << (child ? "" : child.error());
    guest = std::move(*child);
  }
  int64_t cpu_frames() { return stat_of(view, "cpu_layer_frames"); }
  // The picture the view shows now, read back from the engine.
  Ref<Image> shown() {
    Object* texture = view->call("get_screen_texture");
    auto* image_texture = Object_cast<ImageTexture>(texture);
    return image_texture ? image_texture->get_image() : Ref<Image>();
  }
  // Checks that `image` is a whole picture the guest drew: width x height,
  // every pixel (x, y, frame, 200 + generation); answers the frame byte.
  static int picture_frame(const Ref<Image>& image, int64_t width, int64_t height, int generation) {
    EXPECT_TRUE(image.is_valid());
    if (image.is_null()) return -1;
    EXPECT_EQ(image->get_width(), width);
    EXPECT_EQ(image->get_height(), height);
    EXPECT_EQ(image->get_format(), Image::FORMAT_RGBA8);
    const std::vector<uint8_t> data = bytes_of(image->get_data());
    EXPECT_EQ(data.size(), size_t(width * height * 4));
    if (data.size() != size_t(width * height * 4)) return -1;
    const uint8_t frame = data[2];
    for (int64_t y = 0; y < height; ++y)
      for (int64_t x = 0; x < width; ++x) {
        const uint8_t* p = &data[size_t((y * width + x) * 4)];
        EXPECT_EQ(p[0], uint8_t(x));
        EXPECT_EQ(p[1], uint8_t(y));
        EXPECT_EQ(p[2], frame);
        EXPECT_EQ(p[3], uint8_t(200 + generation));
      }
    return frame;
  }
  Node* child_named(Node* parent, const std::string& name) { return parent->find_child(String(name), false, false); }
};

}  // namespace

TEST_F(PicturesWithDevice, AGuestsCpuPicturesAreShownAndFollowItsGenerations) {
  start_guest("show");
  ASSERT_TRUE(frames_until([&] { return status() == "Showing fake.cube"; })) << status();
  EXPECT_TRUE(printed("[korvex] fake.cube: CPU layer 0 (4x2, generation 1)"));
  auto* canvas = Object_cast<CanvasLayer>(child_named(view, "GuestLayer0"));
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->get_layer(), 9);
  ASSERT_EQ(canvas->get_child_count(), 1);
  auto* rect = Object_cast<TextureRect>(canvas->get_child(0));
  ASSERT_NE(rect, nullptr);
  EXPECT_TRUE(rect->is_visible());
  EXPECT_EQ(rect->get_expand_mode(), TextureRect::EXPAND_IGNORE_SIZE);
  EXPECT_EQ(rect->get_mouse_filter(), Control::MOUSE_FILTER_IGNORE);
  EXPECT_FALSE(rect->is_flipped_v());
  Object* texture = view->call("get_screen_texture");
  EXPECT_EQ(static_cast<Object*>(rect->get_texture().ptr()), texture);
  picture_frame(shown(), 4, 2, 1);

  // New pictures keep coming into the same texture; the guest never runs out
  // of buffers, since each is handed back as soon as it is copied.
  const int64_t before = cpu_frames();
  ASSERT_TRUE(frames_until([&] { return cpu_frames() >= before + 20; }));
  EXPECT_EQ(static_cast<Object*>(view->call("get_screen_texture")), texture);
  picture_frame(shown(), 4, 2, 1);

  // A new generation of another size: the old layer goes, a new one shows.
  view->call("query", "next");
  ASSERT_TRUE(frames_until([&] { return printed("[korvex] fake.cube: CPU layer 0 (8x4, generation 2)"); }));
  ASSERT_TRUE(frames_until([&] {
    auto image = shown();
    return image.is_valid() && image->get_width() == 8;
  }));
  picture_frame(shown(), 8, 4, 2);

  // The guest stops: the picture is hidden.
  view->call("query", "exit");
  ASSERT_TRUE(guest.wait_for(10s).has_value());
  ASSERT_TRUE(frames_until([&] { return status() == "fake.cube stopped"; }));
  auto* canvas2 = Object_cast<CanvasLayer>(child_named(view, "GuestLayer0"));
  ASSERT_NE(canvas2, nullptr);
  EXPECT_FALSE(Object_cast<TextureRect>(canvas2->get_child(0))->is_visible());
}

// With `screen` on, a CPU layer that shows is hidden in the next frame,
// though its game sends no new picture (it sent three and stopped).
TEST_F(PicturesWithDevice, WithScreenOnALayerShownBeforeIsHiddenThoughNoNewPictureComes) {
  start_guest("burst");
  ASSERT_TRUE(frames_until([&] { return status() == "Showing fake.cube"; })) << status();
  ASSERT_TRUE(frames_until([&] { return cpu_frames() >= 1; }));
  frames(3);
  auto* canvas = Object_cast<CanvasLayer>(child_named(view, "GuestLayer0"));
  ASSERT_NE(canvas, nullptr);
  auto* rect = Object_cast<TextureRect>(canvas->get_child(0));
  ASSERT_NE(rect, nullptr);
  ASSERT_TRUE(rect->is_visible());
  const int64_t pictures = cpu_frames();
  view->set("screen", true);
  frames(2);
  EXPECT_FALSE(rect->is_visible());
  EXPECT_EQ(cpu_frames(), pictures);  // no picture came meanwhile
}

TEST_F(PicturesWithDevice, AWorldLayerShowsTheColourAndDepthOfOnePicture) {
  start_guest("depth");
  ASSERT_TRUE(frames_until([&] { return cpu_frames() >= 3; }));
  auto* node = Object_cast<MeshInstance3D>(child_named(view, "GuestDepthLayer0"));
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->is_visible());
  auto* material = Object_cast<ShaderMaterial>(node->get_material_override().ptr());
  ASSERT_NE(material, nullptr);
  auto texture_of = [&](const char* parameter) {
    auto* texture = Object_cast<ImageTexture>(static_cast<Object*>(material->get_shader_parameter(parameter)));
    return texture ? texture->get_image() : Ref<Image>();
  };
  // Several pictures later, colour and depth still come from the same one.
  for (int round = 0; round < 3; ++round) {
    const int64_t before = cpu_frames();
    ASSERT_TRUE(frames_until([&] { return cpu_frames() > before; }));
    const int frame = picture_frame(texture_of("color_tex"), 4, 2, 1);
    Ref<Image> depth = texture_of("depth_tex");
    ASSERT_TRUE(depth.is_valid());
    EXPECT_EQ(depth->get_format(), Image::FORMAT_RF);
    const std::vector<uint8_t> data = bytes_of(depth->get_data());
    ASSERT_EQ(data.size(), 4u * 2 * 4);
    for (uint32_t i = 0; i < 8; ++i) {
      float value;
      std::memcpy(&value, &data[i * 4], 4);
      EXPECT_EQ(uint8_t(uint32_t(value)), uint8_t(frame)) << i;
      EXPECT_EQ(value - std::floor(value), float(i % 4) / 8.0f) << i;
    }
  }
}

TEST_F(PicturesWithDevice, OnlyTheNewestOfSeveralWaitingPicturesIsShown) {
  start_guest("burst");
  ASSERT_TRUE(frames_until([&] { return cpu_frames() == 1; }));
  EXPECT_EQ(picture_frame(shown(), 4, 2, 1), 3);
  // The older pictures never come afterwards.
  frames(20);
  EXPECT_EQ(cpu_frames(), 1);
}

TEST_F(PicturesWithDevice, BadLayerDescriptionsAreReportedAndNeverRead) {
  start_guest("bad");
  ASSERT_TRUE(frames_until([&] { return printed("[korvex] fake.cube: CPU layer 3 (2x2, generation 93)"); }));
  auto errs = errors();
  auto reported = [&](const std::string& text) {
    for (auto& e : errs)
      if (e.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(reported("[korvex] fake.cube: CPU layer 0 has a bad size 8193x10"));
  EXPECT_TRUE(reported("[korvex] fake.cube: CPU layer 1: only RGBA8 (format 28) is supported, not 87"));
  EXPECT_TRUE(reported("_g92 is 61440 bytes, expected 65536")) << ::testing::PrintToString(errs);
  EXPECT_EQ(child_named(view, "GuestLayer0"), nullptr);
  EXPECT_EQ(child_named(view, "GuestDepthLayer2"), nullptr);
  auto* top = Object_cast<CanvasLayer>(child_named(view, "GuestLayer3"));
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->get_layer(), 10);
}

// The pixels of the host colour texture the view shows for a GPU layer.
static std::vector<uint8_t> gpu_pixels(Node* view) {
  Object* texture = view->call("get_screen_texture");
  auto* rd_texture = Object_cast<Texture2DRD>(texture);
  if (!rd_texture) return {};
  return bytes_of(
      RenderingServer::get_singleton()->get_rendering_device()->texture_get_data(rd_texture->get_texture_rd_rid(), 0));
}

TEST_F(PicturesWithDevice, AGuestsGpuPicturesAreCopiedAndTheirBuffersHandedBack) {
  start_guest("gpu");
  ASSERT_TRUE(frames_until([&] { return status() == "Showing fake.cube"; })) << status();
  EXPECT_TRUE(printed("[korvex] fake.cube: opened layer generation 1 (3 buffers, 4x2)"));
  auto* layer = Object_cast<Node3D>(view->find_child("GuestLayer", false, false));
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(layer->is_visible());
  auto pixels = gpu_pixels(view);
  ASSERT_EQ(pixels.size(), 4u * 2 * 4);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const uint8_t* p = &pixels[(y * 4 + x) * 4];
      EXPECT_EQ(p[0], x);
      EXPECT_EQ(p[1], y);
      EXPECT_EQ(p[2], pixels[2]);
      EXPECT_EQ(p[3], 201);
    }

  // The same LayerSet written again, several times: the buffers the retired
  // layers held come back to the guest, so pictures keep coming.
  auto frames = [&] { return int64_t(Dictionary(view->call("get_stats"))["frames_shown"]); };
  for (int i = 0; i < 5; ++i) {
    view->call("query", "same");
    const int64_t before = frames();
    ASSERT_TRUE(frames_until([&] { return frames() >= before + 10; }, 5s)) << "rewrite " << i;
  }
}

TEST_F(PicturesWithDevice, AGuestOnAnotherAdapterGetsTheAdapterText) {
  start_guest("other-gpu");
  const std::string text =
      "the game is drawing on a different graphics card (LUID 00000000:0000abcd, Korvex uses 00000000:00004b56). Set "
      "both to the same GPU in Windows graphics settings.";
  ASSERT_TRUE(frames_until([&] { return status() == "Can't show fake.cube: " + text; })) << status();
  auto errs = errors();
  EXPECT_NE(std::find(errs.begin(), errs.end(), "[korvex] " + text), errs.end()) << ::testing::PrintToString(errs);
  EXPECT_EQ(static_cast<Object*>(view->call("get_screen_texture")), nullptr);
}

TEST_F(PicturesWithDevice, TheDepthImageIsReadBackOnlyFromAGpuLayer) {
  EXPECT_EQ(static_cast<Object*>(view->call("get_depth_image")), nullptr);
  start_guest("gpu");
  ASSERT_TRUE(frames_until([&] { return status() == "Showing fake.cube"; })) << status();
  Variant result = view->call("get_depth_image");
  auto* image = Object_cast<Image>(static_cast<Object*>(result));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->get_width(), 4);
  EXPECT_EQ(image->get_height(), 2);
  EXPECT_EQ(image->get_format(), Image::FORMAT_RF);
  const std::vector<uint8_t> data = bytes_of(image->get_data());
  ASSERT_EQ(data.size(), 4u * 2 * 4);
  // A layer without depth stands far behind everything.
  for (size_t at = 0; at < data.size(); at += 4) {
    float depth;
    std::memcpy(&depth, &data[at], 4);
    EXPECT_EQ(depth, 1.0e9f) << at;
  }
}

TEST_F(PicturesWithDevice, TheDepthImageHoldsTheGuestsDepthOfThePictureShown) {
  start_guest("gpu-depth");
  ASSERT_TRUE(frames_until([&] { return status() == "Showing fake.cube"; })) << status();
  EXPECT_TRUE(printed("[korvex] fake.cube: opened layer generation 1 (3 buffers, 4x2)"));
  for (int round = 0; round < 3; ++round) {
    const int64_t before = int64_t(Dictionary(view->call("get_stats"))["frames_shown"]);
    ASSERT_TRUE(frames_until([&] { return int64_t(Dictionary(view->call("get_stats"))["frames_shown"]) > before; }));
    auto pixels = gpu_pixels(view);
    ASSERT_EQ(pixels.size(), 4u * 2 * 4);
    Variant result = view->call("get_depth_image");
    auto* image = Object_cast<Image>(static_cast<Object*>(result));
    ASSERT_NE(image, nullptr);
    const std::vector<uint8_t> data = bytes_of(image->get_data());
    ASSERT_EQ(data.size(), 4u * 2 * 4);
    for (uint32_t i = 0; i < 8; ++i) {
      float depth;
      std::memcpy(&depth, &data[i * 4], 4);
      // The depth and the colour of one picture.
      EXPECT_EQ(uint8_t(uint32_t(depth)), pixels[i * 4 + 2]) << i;
      EXPECT_EQ(depth - std::floor(depth), float(i % 4) / 8.0f) << i;
    }
  }
}

TEST_F(PicturesWithDevice, TheGuestFrameRateIsMeasuredOverWholeSeconds) {
  start_guest("gpu");
  auto fps = [&] { return double(Dictionary(view->call("get_stats"))["guest_fps"]); };
  ASSERT_TRUE(frames_until([&] { return status() == "Showing fake.cube"; })) << status();
  EXPECT_EQ(fps(), 0.0);
  ASSERT_TRUE(frames_until([&] { return fps() > 0.0; }, 5s));
  // At most one new picture per host frame, and a host frame takes 2 ms or more.
  EXPECT_LT(fps(), 500.0);
}

// Guest buffers go back once the view's own fence has passed their copy: it
// is signalled after each drawn frame. While the engine draws nothing (its
// render loop off) every buffer copied stays held.
class FencePicturesWithDevice : public PicturesWithDevice {
 protected:
  void TearDown() override {
    RenderingServer::get_singleton()->set_render_loop_enabled(true);
    PicturesWithDevice::TearDown();
  }
  int64_t stat(const char* key) { return stat_of(view, key); }
};

TEST_F(FencePicturesWithDevice, BuffersGoBackOnlyOnceTheGpuHasPassedTheirCopy) {
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
  auto all = prints();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& line) {
    return line.find("(GPU LUID 00000000:00004b56, GPU fence release)") != std::string::npos;
  })) << ::testing::PrintToString(all);
  start_guest("gpu");
  ASSERT_TRUE(frames_until([&] { return status() == "Showing fake.cube"; })) << status();
  EXPECT_TRUE(bool(stats_of(view)["gpu_fence"]));

  // Nothing is drawn: every buffer the view copies stays held, however many
  // frames pass, and the guest runs out of buffers to draw into.
  // (The engine still draws the frame in which its render loop is turned off.)
  RenderingServer::get_singleton()->set_render_loop_enabled(false);
  frames(1);
  const int64_t done = stat("gpu_done_frame");
  ASSERT_TRUE(frames_until([&] { return stat("buffers_held") == 3; }));
  const int64_t stuck = stat("frames_shown");
  const int64_t from = stat("host_frame");
  ASSERT_TRUE(frames_until([&] { return stat("host_frame") >= from + 20; }));
  EXPECT_EQ(stat("frames_shown"), stuck);
  EXPECT_EQ(stat("buffers_held"), 3);
  EXPECT_EQ(stat("gpu_done_frame"), done);

  // Frames are drawn again: the fence passes the copies, the buffers go back
  // and pictures come again.
  RenderingServer::get_singleton()->set_render_loop_enabled(true);
  ASSERT_TRUE(frames_until([&] { return stat("frames_shown") >= stuck + 10; }));
  EXPECT_GT(stat("gpu_done_frame"), from + 20);
  // The signal after frame N has passed once frame N was drawn.
  EXPECT_EQ(stat("gpu_done_frame"), stat("host_frame"));
  EXPECT_LE(stat("buffers_held"), 2);
}

// What the view makes of a guest's pictures is the game's to reach (the
// layers' nodes, the quad of the GPU picture, their meshes, materials and
// textures), and a game may connect a handler to any of their signals, and
// to the view's: to each signal any of the view's calls sets off (joining the
// tree, the frames up to a guest's first picture and those after it, the
// frames after `screen` is set and unset, a guest's new layer set, leaving
// the tree), with CPU pictures in an overlay and in the world, a GPU
// picture, and a GPU and a CPU picture at once, a handler that frees the
// view, or its holder, takes it out of the tree, or switches its `screen`. A
// view freed touches nothing of itself after and the engine goes on; taken
// out, its pictures are gone; a switch stands: the view's `screen` is what
// the handler set, and while it is on no picture shows that didn't already,
// not even as the frame the handler interrupted ends (the CPU pictures then
// hide with the next), while pictures show again once it is off.
TEST_F(PicturesWithDevice, AnySignalOfWhatItMadeMayFreeItTakeItOutOrSwitchItsScreenInAnyOfItsCalls) {
  using korvex_godot::engine_testing::HeldView;
  using korvex_godot::engine_testing::ViewCall;
  // The CPU layers' nodes that show a picture: each overlay's picture, each
  // layer of the world.
  const auto picture_nodes = [](Node* held) {
    std::vector<CanvasItem*> overlays;
    std::vector<Node3D*> world;
    for (int64_t i = 0; i < held->get_child_count(); ++i) {
      Node* child = held->get_child(i);
      const std::string name = String(child->get_name()).utf8();
      if (name.rfind("GuestDepthLayer", 0) == 0) world.push_back(Object_cast<Node3D>(child));
      if (name.rfind("GuestLayer", 0) == 0 && name != "GuestLayer" && child->get_child_count() > 0)
        overlays.push_back(Object_cast<CanvasItem>(child->get_child(0)));
    }
    return std::make_pair(overlays, world);
  };
  const auto quad = [](Node* held) { return Object_cast<Node3D>(held->find_child("GuestLayer", false, false)); };
  for (std::string mode : {"show", "depth", "gpu", "both"}) {
    SCOPED_TRACE(mode);
    const bool gpu = mode == "gpu" || mode == "both", cpu = mode != "gpu";
    const auto join = [](HeldView& scene) { scene.holder()->add_child(scene.view()); };
    const auto shown = [&](HeldView& scene) {
      join(scene);
      scene.start(KORVEX_PICTURE_GUEST, {mode});
      ASSERT_TRUE(frames_until([&] { return stat_of(scene.view(), "frames_shown") > 0; })) << status_of(scene.view());
      frames(2);
    };
    std::vector<ViewCall> calls = {
        {"joining the tree", [&](HeldView& scene) { scene.start(KORVEX_PICTURE_GUEST, {mode}); }, join, false},
        {"the frames up to the first picture and one after",
         [&](HeldView& scene) {
           join(scene);
           scene.start(KORVEX_PICTURE_GUEST, {mode});
         },
         [&](HeldView& scene) {
           scene.until([&] { return stat_of(scene.view(), "frames_shown") > 0; });
           frames(1);
         }},
        {gpu ? "the same layer set anew, and the frames until the layer it retired goes"
             : "a new generation of the layer, and its first picture",
         shown,
         [&](HeldView& scene) {
           const int64_t before = stat_of(scene.view(), "frames_shown");
           scene.view()->call("query", gpu ? "same" : "next");
           scene.until([&] { return stat_of(scene.view(), "frames_shown") > before + 5; });
           frames(gpu ? 6 : 1);
         }},
        {"leaving the tree", shown, [](HeldView& scene) { scene.holder()->remove_child(scene.view()); }, false},
    };
    // A CPU picture's texture takes each new picture, and its node hides and
    // shows with `screen` (the GPU picture's quad shows its textures as they
    // are, and stays as it was with `screen` on).
    if (cpu) {
      calls.push_back({"three frames of new pictures", shown, [](HeldView&) { frames(3); }});
      calls.push_back({"screen set, then three frames", shown, [](HeldView& scene) {
                         scene.view()->set("screen", true);
                         frames(3);
                       }});
      calls.push_back({"screen unset, then three frames",
                       [&](HeldView& scene) {
                         shown(scene);
                         scene.view()->set("screen", true);
                         frames(3);
                       },
                       [](HeldView& scene) {
                         scene.view()->set("screen", false);
                         frames(3);
                       }});
    }
    // The view's nodes that show a picture, and which of them show.
    const auto showing = [&](Node* held) {
      std::set<uint64_t> ids;
      auto [overlays, world] = picture_nodes(held);
      for (CanvasItem* overlay : overlays)
        if (overlay->is_visible()) ids.insert(uint64_t(overlay->get_instance_id()));
      for (Node3D* layer : world)
        if (layer->is_visible()) ids.insert(uint64_t(layer->get_instance_id()));
      if (Node3D* layer = quad(held); layer && layer->is_visible()) ids.insert(uint64_t(layer->get_instance_id()));
      return ids;
    };
    // The switch: `screen` the other way; what showed then, and whether,
    // with `screen` on, anything else showed once the frame the switch
    // interrupted was done.
    bool switched_to = false, shown_anew = false;
    std::set<uint64_t> shown_then;
    korvex_godot::engine_testing::ViewFlip flip{
        [&](Node* held) {
          switched_to = !bool(held->get("screen"));
          held->set("screen", switched_to);
          shown_then = showing(held);
          shown_anew = false;
          const ObjectID id = held->get_instance_id();
          korvex_godot::engine_testing::tree()->connect(
              "process_frame", korvex_godot::engine_testing::function_callable([&, id](const std::vector<Variant>&) {
                auto* after = Object_cast<Node>(ObjectDB::get_instance(id));
                if (!after || !bool(after->get("screen"))) return;
                for (uint64_t shown : showing(after))
                  if (!shown_then.count(shown)) shown_anew = true;
              }),
              Object::CONNECT_ONE_SHOT);
        },
        [&](HeldView& scene) {
          Node* held = scene.view();
          ASSERT_NE(held, nullptr);
          EXPECT_EQ(bool(held->get("screen")), switched_to);
          EXPECT_FALSE(shown_anew);
          if (!held->is_inside_tree()) return;
          // New pictures come meanwhile.
          const int64_t before = stat_of(held, "frames_shown");
          ASSERT_TRUE(frames_until([&] { return stat_of(held, "frames_shown") >= before + 3; }));
          frames(1);
          EXPECT_EQ(bool(held->get("screen")), switched_to);
          const auto [overlays, world] = picture_nodes(held);
          EXPECT_EQ(overlays.size() + world.size(), cpu ? 1u : 0u);
          for (CanvasItem* overlay : overlays) EXPECT_EQ(overlay->is_visible(), !switched_to);
          for (Node3D* layer : world) EXPECT_EQ(layer->is_visible(), !switched_to);
          Node3D* layer = quad(held);
          ASSERT_NE(layer, nullptr);
          if (switched_to)
            EXPECT_FALSE(layer->is_visible() && !shown_then.count(uint64_t(layer->get_instance_id())));
          else
            EXPECT_EQ(layer->is_visible(), gpu);
        }};
    korvex_godot::engine_testing::at_every_signal(calls, flip);
    if (HasFatalFailure()) return;
  }
}

// A handler of what the view made may take the view out of the tree at the
// first signal of a frame's pictures: as a CPU picture in an overlay or in
// the world goes to its textures, or, at the frame's start, as the textures
// of the GPU layer that the same layer set sent anew retired are emptied.
// The frame goes no further with its steps: the player's key waiting for the
// game (the view passes input to its screen) stays unsent, and what the view
// holds is what it held as it left.
TEST_F(PicturesWithDevice, AViewTakenOutInTheMiddleOfAFrameGoesNoFurtherWithIt) {
  using korvex_godot::engine_testing::engine_cant_survive_freeing_at;
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::EverySignal;
  using korvex_godot::engine_testing::HeldView;
  using korvex_godot::engine_testing::ViewHoldings;
  struct Row {
    const char* what;
    const char* mode;   // the guest's
    const char* query;  // what it is asked before the frame; none: nothing
  };
  const Row rows[] = {
      {"a new CPU picture in an overlay", "show", nullptr},
      {"a new CPU picture in the world", "depth", nullptr},
      {"the GPU layer that the same layer set sent anew retired", "gpu", "same"},
  };
  constexpr int64_t KEY_A = 4;  // its USB usage code
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HeldView scene;
    Node* held = scene.view();
    held->set("screen_input", true);
    scene.holder()->add_child(held);
    scene.start(KORVEX_PICTURE_GUEST, {row.mode});
    ASSERT_TRUE(frames_until([&] { return stat_of(held, "frames_shown") > 0; })) << status_of(held);
    frames(2);
    // A frame sends the keys waiting.
    const int64_t sent = stat_of(held, "raw_inputs_sent");
    held->call("send_key", KEY_A, true);
    frames(1);
    ASSERT_EQ(stat_of(held, "raw_inputs_sent"), sent + 1);
    std::optional<ViewHoldings> left;
    std::string refused;  // a signal where the engine can't go on without the view
    const ObjectID view_id = scene.view_id;
    EverySignal every(
        korvex_godot::engine_testing::reachable_from(held), 1,
        [&](const std::string& where) {
          if (engine_cant_survive_freeing_at(where)) {
            refused = where;
            return;
          }
          scene.holder()->remove_child(held);
          left = korvex_godot::engine_testing::view_holdings(held);
        },
        [view_id] { return korvex_godot::engine_testing::in_a_call_of(ObjectDB::get_instance(view_id)); }, true);
    korvex_godot::engine_testing::clear_output();
    every.arm();
    if (row.query) held->call("query", row.query);
    const bool ended = frames_until([&] {
      if (left || !refused.empty()) return true;
      held->call("send_key", KEY_A, false);
      return false;
    });
    every.disarm();
    ASSERT_TRUE(ended);
    ASSERT_EQ(refused, "");
    ASSERT_TRUE(left.has_value());
    SCOPED_TRACE("taken out at " + every.where());
    EXPECT_FALSE(held->is_inside_tree());
    korvex_godot::engine_testing::expect_holds_as_it_left(held, *left);
    EXPECT_EQ(engine_errors().others, std::vector<std::string>{});
  }
}

// The game may change a texture of the view's (make its picture another
// size): the engine then says an error as the next picture goes to it, and a
// logger the game added may free the view there. Its frame ends there, the
// view leaves whole (its guest is told, and ends), and the engine goes on.
TEST_F(PicturesWithDevice, AnErrorTheEngineSaysAboutItsTextureMayFreeTheView) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::FreeingLogger;
  using korvex_godot::engine_testing::HeldView;
  HeldView scene;
  scene.holder()->add_child(scene.view());
  scene.start(KORVEX_PICTURE_GUEST, {"show"});
  Node* held = scene.view();
  ASSERT_TRUE(frames_until([&] { return stat_of(held, "frames_shown") > 1; })) << status_of(held);
  auto* texture = Object_cast<ImageTexture>(static_cast<Object*>(held->call("get_screen_texture")));
  ASSERT_NE(texture, nullptr);
  texture->set_image(Image::create_empty(16, 16, false, Image::FORMAT_RGBA8));
  korvex_godot::engine_testing::clear_output();
  {
    FreeingLogger logger(scene.view_id, "must match the texture size");
    ASSERT_TRUE(frames_until([&] { return logger.heard(); }));
    EXPECT_TRUE(logger.freed());
  }
  EXPECT_EQ(ObjectDB::get_instance(scene.view_id), nullptr);
  frames(2);
  EXPECT_TRUE(scene.guest.wait_for(10s).has_value()) << "its guest wasn't told";
  const auto said = korvex_godot::engine_testing::engine_errors().others;
  ASSERT_GE(said.size(), 1u);
  EXPECT_NE(said[0].find("must match the texture size"), std::string::npos) << said[0];
  EXPECT_EQ(std::vector<std::string>(said.begin() + 1, said.end()), std::vector<std::string>{});
}
