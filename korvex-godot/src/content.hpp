// The bodies of KorvexContent's methods: engine values in, the content work of
// korvex-content and korvex-core in between, engine values out. The class
// (content.cpp) calls them with the maker's signers and the web; tests hand
// their own signers and GETs in through HubAccess. No body raises to the
// engine: every failure is a returned value.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "godot/binding.hpp"
#include "korvex/content/content/installed_packages.hpp"
#include "korvex/content/content/local_packages.hpp"
#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/publish/official.hpp"

namespace korvex_godot::content_node {

// Who may sign a hub's index, and how hubs are reached.
struct HubAccess {
  std::span<const korvex_content::publish::OfficialSigner> signers = korvex_content::publish::OFFICIAL_SIGNERS;
  korvex_content::hub::GetFunction get = korvex_content::hub::web_get();
};

// The package file extension, without its dot.
inline constexpr const char* PACKAGE_EXTENSION = "korvex";

// ContentDirs of the `dirs` Dictionary, with the feed of its feed folder.
korvex_content::content::ContentDirs content_dirs_from(const godot::Dictionary& dirs);
// The hub list of `dirs`, else the user settings' hubs.
std::vector<std::string> hubs_from(const godot::Dictionary& dirs);
// The package files of the folders and files, then those of each hub.
std::vector<korvex_content::content::CandidatePackage> gather_packages(const std::vector<std::string>& folders,
                                                                       const std::vector<std::string>& files,
                                                                       const std::vector<std::string>& hubs,
                                                                       const HubAccess& access);

// Packages (install, remove, roll back, pin, lists).
godot::Array list_packages(const godot::PackedStringArray& folders, const godot::PackedStringArray& files,
                           const godot::Dictionary& dirs, const godot::String& tools_dir, const HubAccess& access = {});
godot::Dictionary install(const godot::String& path, const godot::PackedStringArray& folders,
                          const godot::PackedStringArray& files, const godot::Dictionary& dirs,
                          const godot::String& tools_dir, const HubAccess& access = {});
godot::Dictionary uninstall(const godot::String& id, const godot::Dictionary& dirs);
godot::Dictionary rollback(const godot::String& id, const godot::Dictionary& dirs);
godot::String pin(const godot::String& id, bool pinned, const godot::Dictionary& dirs);
godot::Array list_installed(const godot::Dictionary& dirs);
godot::Dictionary community_routers(const godot::Dictionary& dirs, const godot::Array& games,
                                    const HubAccess& access = {});

// Scenario packages, settings, the crash notice and the feed.
godot::String save_scenario(const godot::String& scenario, const godot::String& out, const godot::Dictionary& dirs,
                            const godot::String& author, const godot::String& thumbnail);
godot::String crash_notice();
godot::Dictionary settings();
godot::String save_settings(const godot::Dictionary& d);
// Starts the detached feed thread, which runs refresh_hubs with the maker's
// key and the web and prints its lines.
void refresh_feed(const godot::PackedStringArray& hubs);
// The feed thread's work: the feed beside each hub's index kept in the feed
// folder when `keys` sign it and it is newer; one line for `print` per hub
// that failed or brought a newer feed.
using LineSink = std::function<void(const std::string&)>;
void refresh_hubs(const std::vector<std::string>& hubs, std::span<const std::string> keys,
                  const korvex_content::hub::GetFunction& get, const LineSink& print);

}  // namespace korvex_godot::content_node
