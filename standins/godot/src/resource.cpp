#include "godot/resource.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace godot {

void Image::blit_rect(const Ref<Image>& source, const Rect2i& source_rect, const Vector2i& destination) {
  if (source.is_null() || source->width <= 0 || source->height <= 0 || width <= 0 || height <= 0) {
    engine_error_print(__func__, __FILE__, __LINE__, "Cannot blit_rect from or into an empty image.");
    return;
  }
  if (source->format != format) {
    engine_error_print(__func__, __FILE__, __LINE__, "Cannot blit_rect from an image of another format.");
    return;
  }
  // The source rectangle clipped to the source, then the copy clipped to this image.
  int64_t sx = source_rect.position.x, sy = source_rect.position.y;
  int64_t w = source_rect.size.x, h = source_rect.size.y;
  int64_t dx = destination.x, dy = destination.y;
  // A start left of the source shrinks the width and shifts the destination by the same amount: sx
  // -2 with w 10 and dx 5 becomes sx 0, w 8, dx 7.
  if (sx < 0) {
    w += sx;
    dx -= sx;
    sx = 0;
  }
  if (sy < 0) {
    h += sy;
    dy -= sy;
    sy = 0;
  }
  w = std::min(w, source->width - sx);
  h = std::min(h, source->height - sy);
  // The same step mirrored: dx -3 drops three columns and moves sx right by three.
  if (dx < 0) {
    w += dx;
    sx -= dx;
    dx = 0;
  }
  if (dy < 0) {
    h += dy;
    sy -= dy;
    dy = 0;
  }
  w = std::min(w, width - dx);
  h = std::min(h, height - dy);
  // A rectangle clipped to nothing is no error; the image stays as it was.
  if (w <= 0 || h <= 0) return;
  // Row offsets and lengths count four bytes per pixel, whatever the format says.
  constexpr int64_t PIXEL = 4;
  for (int64_t row = 0; row < h; ++row)
    std::memcpy(&data[size_t(((dy + row) * width + dx) * PIXEL)],
                &source->data[size_t(((sy + row) * source->width + sx) * PIXEL)], size_t(w * PIXEL));
}

ResourceLoader* ResourceLoader::get_singleton() {
  static auto* loader = new ResourceLoader;
  return loader;
}

bool ResourceLoader::exists(const String& path, const String&) const {
  const std::string& p = path.utf8();
  if (p.rfind("res://", 0) != 0 || p.find("..") != std::string::npos || project_folder_.is_empty()) return false;
  return std::ifstream(project_folder_.utf8() + "/" + p.substr(6), std::ios::binary).good();
}

Ref<Resource> ResourceLoader::load(const String& path, const String&, int64_t) {
  if (!exists(path)) return Ref<Resource>();
  const std::string& p = path.utf8();
  std::ifstream file(project_folder_.utf8() + "/" + p.substr(6), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  if (!file.good() && !file.eof()) return Ref<Resource>();
  // Only shaders load here; the engine would read other types.
  if (p.size() < 9 || p.compare(p.size() - 9, 9, ".gdshader") != 0) return Ref<Resource>();
  Ref<Shader> shader = Ref<Shader>::make();
  shader->code = text.str();
  shader->set_path(path);
  return Ref<Resource>(shader.ptr());
}

}  // namespace godot
