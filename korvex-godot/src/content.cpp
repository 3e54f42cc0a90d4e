// KorvexContent: the content functions of the host as static methods of one
// class without instances. Registered here with its thirteen methods in their
// order and the one body that lives at the surface, `extension`. Packages,
// installed content, scenario packages, settings, the crash notice and the
// feed come with the content node's own work; until then the listings answer
// empty and every changing method answers with NOT_BUILT as its error, never
// with success.
#include "korvex/godot/classes.hpp"

namespace korvex_godot {
namespace {

// The extension of package file names, without its dot.
constexpr const char* PACKAGE_EXTENSION = "korvex";
constexpr const char* NOT_BUILT = "content operations are not available in this build";

godot::Dictionary refused_outcome() {
  godot::PackedStringArray lines;
  lines.data.push_back(NOT_BUILT);
  godot::Dictionary out;
  out["ok"] = false;
  out["lines"] = lines;
  return out;
}

struct KorvexContent {
  static godot::Array list_packages(const godot::PackedStringArray&, const godot::PackedStringArray&,
                                    const godot::Dictionary&, const godot::String&) {
    return godot::Array();
  }
  static godot::Dictionary install(const godot::String&, const godot::PackedStringArray&,
                                   const godot::PackedStringArray&, const godot::Dictionary&, const godot::String&) {
    return refused_outcome();
  }
  static godot::Dictionary uninstall(const godot::String&, const godot::Dictionary&) { return refused_outcome(); }
  static godot::Dictionary rollback(const godot::String&, const godot::Dictionary&) { return refused_outcome(); }
  static godot::String pin(const godot::String&, bool, const godot::Dictionary&) { return NOT_BUILT; }
  static godot::Dictionary community_routers(const godot::Dictionary&, const godot::Array&) {
    return godot::Dictionary();
  }
  static godot::Array list_installed(const godot::Dictionary&) { return godot::Array(); }
  static godot::String save_scenario(const godot::String&, const godot::String&, const godot::Dictionary&,
                                     const godot::String&, const godot::String&) {
    return NOT_BUILT;
  }
  static godot::String extension() { return PACKAGE_EXTENSION; }
  static godot::String crash_notice() { return godot::String(); }
  static godot::Dictionary settings() { return godot::Dictionary(); }
  static godot::String save_settings(const godot::Dictionary&) { return NOT_BUILT; }
  static void refresh_feed(const godot::PackedStringArray&) {}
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
