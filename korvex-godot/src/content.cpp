// KorvexContent: the content functions of the host as static methods of one
// class without instances, registered here in their order. Each entry hands
// the engine's arguments to the bodies of content.hpp (content_packages.cpp,
// content_settings.cpp) with the maker's signers and the web, and answers
// `extension` itself.
#include "content.hpp"
#include "korvex/godot/classes.hpp"

namespace korvex_godot {
namespace {

namespace node = content_node;

struct KorvexContent {
  static godot::Array list_packages(const godot::PackedStringArray& folders, const godot::PackedStringArray& files,
                                    const godot::Dictionary& dirs, const godot::String& tools_dir) {
    return node::list_packages(folders, files, dirs, tools_dir);
  }
  static godot::Dictionary install(const godot::String& path, const godot::PackedStringArray& folders,
                                   const godot::PackedStringArray& files, const godot::Dictionary& dirs,
                                   const godot::String& tools_dir) {
    return node::install(path, folders, files, dirs, tools_dir);
  }
  static godot::Dictionary uninstall(const godot::String& id, const godot::Dictionary& dirs) {
    return node::uninstall(id, dirs);
  }
  static godot::Dictionary rollback(const godot::String& id, const godot::Dictionary& dirs) {
    return node::rollback(id, dirs);
  }
  static godot::String pin(const godot::String& id, bool pinned, const godot::Dictionary& dirs) {
    return node::pin(id, pinned, dirs);
  }
  static godot::Dictionary community_routers(const godot::Dictionary& dirs, const godot::Array& games) {
    return node::community_routers(dirs, games);
  }
  static godot::Array list_installed(const godot::Dictionary& dirs) { return node::list_installed(dirs); }
  static godot::String save_scenario(const godot::String& scenario, const godot::String& out,
                                     const godot::Dictionary& dirs, const godot::String& author,
                                     const godot::String& thumbnail) {
    return node::save_scenario(scenario, out, dirs, author, thumbnail);
  }
  static godot::String extension() { return node::PACKAGE_EXTENSION; }
  static godot::String crash_notice() { return node::crash_notice(); }
  static godot::Dictionary settings() { return node::settings(); }
  static godot::String save_settings(const godot::Dictionary& d) { return node::save_settings(d); }
  static void refresh_feed(const godot::PackedStringArray& hubs) { node::refresh_feed(hubs); }
};

void bind(godot::ClassBuilder& b) {
  b.method("list_packages", &KorvexContent::list_packages, {"folders", "files", "dirs", "tools_dir"});
  b.method("install", &KorvexContent::install, {"path", "folders", "files", "dirs", "tools_dir"});
  b.method("uninstall", &KorvexContent::uninstall, {"id", "dirs"});
  b.method("rollback", &KorvexContent::rollback, {"id", "dirs"});
  b.method("pin", &KorvexContent::pin, {"id", "pinned", "dirs"});
  b.method("community_routers", &KorvexContent::community_routers, {"dirs", "games"});
  b.method("list_installed", &KorvexContent::list_installed, {"dirs"});
  b.method("save_scenario", &KorvexContent::save_scenario, {"scenario", "out", "dirs", "author", "thumbnail"});
  b.method("extension", &KorvexContent::extension);
  b.method("crash_notice", &KorvexContent::crash_notice);
  b.method("settings", &KorvexContent::settings);
  b.method("save_settings", &KorvexContent::save_settings, {"d"});
  b.method("refresh_feed", &KorvexContent::refresh_feed, {"hubs"});
}

}  // namespace

godot::ClassRecord content_class() {
  return {"KorvexContent", "Object", GDEXTENSION_INITIALIZATION_CORE, true, nullptr, {}, &bind, {}, false};
}

}  // namespace korvex_godot
