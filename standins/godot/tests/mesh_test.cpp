/*
 * Checks how meshes, images and textures treat input that is malformed or doesn't fit. Two helpers
 * build surface arrays and solid images, and the tests then compare stored data with the error
 * lines in the shared Output. That output is cleared before the steps whose errors are counted.
 */
#include <gtest/gtest.h>

#include "godot/mesh.hpp"
#include "godot/output.hpp"

using namespace godot;

namespace {

// Every slot starts as nil because a surface needs the full ARRAY_MAX slots; separate vertex and
// normal counts allow mismatched lengths.
Array surface_arrays(size_t vertices, size_t normals) {
  Array arrays;
  for (int i = 0; i < Mesh::ARRAY_MAX; ++i) arrays.push_back(Variant());
  arrays[Mesh::ARRAY_VERTEX] = Variant(PackedVector3Array{std::vector<Vector3>(vertices)});
  arrays[Mesh::ARRAY_NORMAL] = Variant(PackedVector3Array{std::vector<Vector3>(normals)});
  return arrays;
}

// RGBA8 takes 4 bytes per pixel and all of them get the same value, so checking one byte
// identifies the pixel's source.
Ref<Image> filled(int64_t width, int64_t height, uint8_t value) {
  return Image::create_from_data(int32_t(width), int32_t(height), false, Image::FORMAT_RGBA8,
                                 PackedByteArray{std::vector<uint8_t>(size_t(width * height * 4), value)});
}

}  // namespace

TEST(ArrayMesh, SurfacesTheEngineWouldRefuseAreNotAdded) {
  Array short_slots;
  short_slots.push_back(Variant(PackedVector3Array{std::vector<Vector3>(3)}));
  Array wrong_type = surface_arrays(3, 3);
  wrong_type[Mesh::ARRAY_COLOR] = Variant(PackedVector2Array{std::vector<Vector2>(3)});
  struct Case {
    const char* what;
    Array arrays;
    bool added;
  };
  const Case cases[] = {
      {"good", surface_arrays(6, 6), true},
      {"too few slots", short_slots, false},
      {"no vertices", surface_arrays(0, 0), false},
      {"lengths differ", surface_arrays(3, 6), false},
      {"not whole triangles", surface_arrays(4, 4), false},
      {"a slot of the wrong type", wrong_type, false},
  };
  // Six vertices make two triangles and pass, while 4 is no multiple of 3. The wrong_type row has
  // matching lengths, so only its colour slot's type can be at fault.
  for (const Case& c : cases) {
    Output::get().clear();
    Ref<ArrayMesh> mesh = Ref<ArrayMesh>::make();
    mesh->add_surface_from_arrays(Mesh::PRIMITIVE_TRIANGLES, c.arrays);
    EXPECT_EQ(mesh->get_surface_count(), c.added ? 1 : 0) << c.what;
    EXPECT_EQ(Output::get().lines(OutputEntry::ERROR).empty(), c.added) << c.what;
  }
  Ref<ArrayMesh> full = Ref<ArrayMesh>::make();
  for (int i = 0; i < 257; ++i) full->add_surface_from_arrays(Mesh::PRIMITIVE_TRIANGLES, surface_arrays(3, 3));
  EXPECT_EQ(full->get_surface_count(), ArrayMesh::MAX_SURFACES);
  Output::get().clear();
}

TEST(Image, BlitRectClipsToBothImages) {
  Ref<Image> target = filled(4, 3, 0);
  Ref<Image> source = filled(3, 3, 9);
  target->blit_rect(source, Rect2i(1, 0, 5, 2), Vector2i(2, 2));  // 2 x 2 of the source, 2 x 1 fits
  // Columns 1 and 2 of the source survive clipping, and only row 2 of the target is left. The
  // index picks each pixel's first byte.
  for (int64_t y = 0; y < 3; ++y)
    for (int64_t x = 0; x < 4; ++x)
      EXPECT_EQ(target->data[size_t((y * 4 + x) * 4)], (y == 2 && x >= 2) ? 9 : 0) << x << "," << y;
  target->blit_rect(source, Rect2i(0, 0, 3, 3), Vector2i(-2, -2));  // only source pixel (2, 2) lands, at (0, 0)
  EXPECT_EQ(target->data[0], 9);
  EXPECT_EQ(target->data[4], 0);
}

TEST(ImageTexture, UpdateKeepsTheTextureSize) {
  Ref<ImageTexture> texture = ImageTexture::create_from_image(filled(2, 2, 1));
  ASSERT_TRUE(texture.is_valid());
  Output::get().clear();
  // A 3 x 2 image is refused with one error and the old pixels stay at 1; the matching 2 x 2 image
  // replaces them.
  texture->update(filled(3, 2, 5));
  EXPECT_EQ(texture->get_image()->data[0], 1);
  EXPECT_EQ(Output::get().lines(OutputEntry::ERROR).size(), 1u);
  texture->update(filled(2, 2, 5));
  EXPECT_EQ(texture->get_image()->data[0], 5);
  EXPECT_TRUE(ImageTexture::create_from_image(Ref<Image>()).is_null());
  Output::get().clear();
}
