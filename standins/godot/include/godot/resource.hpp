// Resources the extension's classes touch, kept as plain data tests can read.
#pragma once

#include <cstdint>
#include <vector>

#include "godot/object.hpp"

namespace godot {

class Resource : public RefCounted {
  GDSTANDIN_CLASS(Resource, RefCounted)
};

class Texture2D : public Resource {
  GDSTANDIN_CLASS(Texture2D, Resource)
};

class Image : public Resource {
  GDSTANDIN_CLASS(Image, Resource)
 public:
  enum Format { FORMAT_RF = 8, FORMAT_RGBA8 = 5 };
  int64_t width = 0;
  int64_t height = 0;
  bool mipmaps = false;
  Format format = FORMAT_RGBA8;
  std::vector<uint8_t> data;
};

}  // namespace godot
