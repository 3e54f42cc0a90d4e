// KorvexContent: the content functions of the host as static methods of one
// class without instances, registered here in their order. Each method turns
// the engine's arguments into the records of korvex-host's content services
// (the `dirs` Dictionary into ContentPlaces), calls the service with the
// maker's signers and the web, and turns what it gives back into engine
// values. No method raises to the engine: every failure is a returned value;
// a sentence a service has no room for in its answer goes to the engine's
// output.
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "korvex/base/overloaded.hpp"
#include "korvex/godot/classes.hpp"
#include "korvex/host/content/packages.hpp"
#include "korvex/host/content/sharing.hpp"
#include "korvex/host/content/user_files.hpp"
#include "packed.hpp"
#include "sessions/values.hpp"

namespace korvex_godot {
namespace {

namespace hc = korvex_host::content;
namespace kc = korvex_content::content;
using godot::Array;
using godot::Dictionary;
using godot::PackedStringArray;
using godot::String;
using godot::Variant;
using namespace godot::literals;
using sessions::gstr;
using sessions::packed;

// The engine's text form of the value under `key`; empty when it is missing.
// An Object there, or a value holding one, refuses the call.
std::string value_text(const Dictionary& d, const char* key) {
  // A missing key and an empty text look the same in the result. A caller that must tell them
  // apart asks has() first, as save_settings does.
  return d.has(key) ? godot::text_or_refuse(d.get(key, Variant()), godot::value_of(key)).utf8() : std::string();
}

// A missing key gives no list rather than an empty one, so the caller can tell "not given" from
// "given". value_text makes no such difference.
std::optional<std::vector<std::string>> texts_at(const Dictionary& d, const char* key) {
  if (!d.has(key)) return std::nullopt;
  return sessions::texts_of(d.get(key, Variant()), godot::value_of(key));
}

// Copies each text as UTF-8 in the given order. Empty and repeated entries are kept, so a caller's
// list reaches the service with the same length.
std::vector<std::string> texts(const PackedStringArray& list) {
  std::vector<std::string> out;
  out.reserve(size_t(list.size()));
  for (const String& text : list) out.push_back(text.utf8());
  return out;
}

// Built anew from the Dictionary on each call, so nothing about the folders is remembered between
// calls. A missing text key becomes an empty text, while missing "hubs" or "game_folders" stay
// unset. Keys not named here are ignored without a word, so a misspelt one acts like a missing
// one.
hc::ContentPlaces places_of(const Dictionary& d) {
  hc::ContentPlaces places;
  places.routers = value_text(d, "routers");
  places.scenarios = value_text(d, "scenarios");
  places.addons = value_text(d, "addons");
  places.devices = value_text(d, "devices");
  places.record = value_text(d, "record");
  places.feed_dir = value_text(d, "feed_dir");
  places.hubs = texts_at(d, "hubs");
  places.game_folders = texts_at(d, "game_folders");
  places.keys_dir = value_text(d, "keys_dir");
  return places;
}

// Gives success and failure the same two keys, so a script can print "lines" without looking at
// "ok" first. The result is taken by value so that its error text can be moved out.
Dictionary lines_result(korvex::Result<kc::MessageLines, std::string> done) {
  Dictionary out;
  out["ok"_key] = bool(done);
  // On failure the error becomes the only line: an error "disk full" gives ok = false and lines =
  // ["disk full"].
  out["lines"_key] = done ? packed(*done) : packed({std::move(done).error()});
  return out;
}

// What an install, a removal or a rollback the extension refused answers:
// nothing was done, and the one line says why.
godot::Variant refused_lines(const String& sentence) {
  return lines_result(korvex::Result<kc::MessageLines, std::string>(korvex::Err{sentence.utf8()}));
}

// Success is the empty text and anything else is the sentence to show, so a script tests the
// answer for emptiness.
String error_or_empty(const korvex::Result<void, std::string>& done) { return done ? String() : gstr(done.error()); }

// Where a service's sentence for the player goes when its answer has no room
// for it (a journal set aside while the installed packages were read): the
// engine's output, as the feed refresh's lines.
void tell_player(const std::string& line) { godot::UtilityFunctions::print(gstr(line)); }

// Adds to the Dictionary that package_dictionary has already given "location" and "source". An
// engine Dictionary is a shared handle, so taking it by value copies no entries.
Dictionary details_dictionary(Dictionary d, const hc::PackageDetails& details) {
  // Set though there is nothing to tell: an empty "problem" marks a package that could be read, as
  // opposed to the unreadable branch of package_dictionary.
  d["problem"_key] = String();
  d["id"_key] = gstr(details.info.id);
  d["name"_key] = gstr(details.info.name);
  d["version"_key] = gstr(details.info.version);
  d["author"_key] = gstr(details.info.author);
  d["description"_key] = gstr(details.info.description);
  d["summary"_key] = gstr(details.summary);
  d["trust"_key] = gstr(details.trust);
  d["trust_word"_key] = gstr(details.trust_word);
  // Stays empty when the package has no picture, so the key is there either way and a script
  // checks the size.
  godot::PackedByteArray thumbnail;
  if (details.thumbnail) thumbnail = packed_array<godot::PackedByteArray>(*details.thumbnail);
  d["thumbnail"_key] = thumbnail;
  Array items;
  for (const hc::ReviewedItem& item : details.items) {
    Dictionary i;
    i["key"_key] = gstr(item.key);
    i["kind"_key] = gstr(item.kind);
    i["label"_key] = gstr(item.label);
    i["version"_key] = gstr(item.version);
    i["action"_key] = gstr(item.action);
    items.push_back(i);
  }
  d["items"_key] = items;
  Array needs;
  for (const hc::ReviewedNeed& need : details.needs) {
    Dictionary n;
    n["key"_key] = gstr(need.key);
    // A text, unlike the flag "owned" of the games below, so a script has to compare it rather
    // than use it as a yes or no.
    n["met"_key] = gstr(need.met);
    needs.push_back(n);
  }
  d["needs"_key] = needs;
  Array games;
  for (const kc::GameNeed& game : details.games) {
    Dictionary g;
    g["name"_key] = gstr(game.name);
    g["owned"_key] = game.owned;
    g["status"_key] = gstr(game.status);
    games.push_back(g);
  }
  d["games"_key] = games;
  d["ownership"_key] = gstr(details.ownership);
  d["first"_key] = packed(details.first);
  // Derived from the problem list and not stored apart, so the two can't disagree: one entry in
  // "problems" is enough to make it false.
  d["can_install"_key] = details.problems.empty();
  d["problems"_key] = packed(details.problems);
  d["installed"_key] = gstr(details.installed);
  d["pinned"_key] = details.pinned;
  return d;
}

// Both kinds of package carry "location", "source", "name" and "problem". An unreadable one has
// nothing more, so a script must look at "problem" before it reads keys such as "items" or
// "can_install".
Dictionary package_dictionary(const hc::PackageView& view) {
  Dictionary d;
  d["location"_key] = gstr(view.location);
  d["source"_key] = gstr(view.source);
  return std::visit(korvex_base::Overloaded{
                        [&](const hc::PackageDetails& details) { return details_dictionary(d, details); },
                        [&](const hc::UnreadablePackage& unreadable) {
                          d["name"_key] = gstr(unreadable.name);
                          d["problem"_key] = gstr(unreadable.problem);
                          return d;
                        },
                    },
                    view.shown);
}

// The Steam app of a game Dictionary: an integer (or a text of one) above 0
// that fits an app id.
std::optional<std::uint32_t> steam_app_of(const Dictionary& game) {
  // No app is an ordinary answer here: a missing, mistyped or out-of-range value gives none, and
  // the game is still asked about by its other fields.
  if (!game.has("steam_app")) return std::nullopt;
  const Variant value = game.get("steam_app", Variant());
  std::int64_t number = 0;
  switch (value.get_type()) {
    case Variant::INT: number = std::int64_t(value); break;
    // The engine's JSON parser gives numbers as floats, so an app id read from a JSON file arrives
    // this way.
    case Variant::FLOAT: {
      const double f = double(value);
      // Written as a negation so that NaN is refused too. The range has to be checked before the
      // cast, because casting a double that doesn't fit the integer is undefined.
      if (!(f > 0 && f <= double(std::numeric_limits<std::uint32_t>::max()))) return std::nullopt;
      // The fraction is dropped: 480.9 becomes 480, and 0.5 becomes 0, which the check after the
      // switch refuses.
      number = std::int64_t(f);
      break;
    }
    case Variant::STRING: {
      const std::string text = String(value).utf8();
      // The largest app id, 4294967295, has ten digits. Ten digits also fit a 64-bit integer, so
      // std::stoll can't throw for what passes here. Signs, spaces and points are refused.
      if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      number = std::stoll(text);
      break;
    }
    default: return std::nullopt;
  }
  // Catches what the cases let through, such as a negative integer, the text "0" or the ten-digit
  // text "9999999999".
  if (number <= 0 || number > std::int64_t(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
  return std::uint32_t(number);
}

// The methods share no state: each copies its arguments into standard types, makes one service
// call and converts the answer. Those given tell_player let the service print sentences that their
// return value can't carry.
struct KorvexContent {
  // An unreadable package takes its place in the list as an entry with a "problem", so one bad
  // package doesn't hide the others.
  static Array list_packages(const PackedStringArray& folders, const PackedStringArray& files, const Dictionary& dirs,
                             const String& tools_dir) {
    Array list;
    for (const hc::PackageView& view :
         hc::list_packages(texts(folders), texts(files), places_of(dirs), tools_dir.utf8(), {}, tell_player))
      list.push_back(package_dictionary(view));
    return list;
  }
  static Dictionary install(const String& path, const PackedStringArray& folders, const PackedStringArray& files,
                            const Dictionary& dirs, const String& tools_dir) {
    return lines_result(
        hc::install(sessions::path_of(path), texts(folders), texts(files), places_of(dirs), tools_dir.utf8()));
  }
  static Dictionary uninstall(const String& id, const Dictionary& dirs) {
    return lines_result(hc::uninstall(id.utf8(), places_of(dirs)));
  }
  static Dictionary rollback(const String& id, const Dictionary& dirs) {
    return lines_result(hc::rollback(id.utf8(), places_of(dirs)));
  }
  // Serves for both directions: `pinned` is the state wanted, not a toggle, so a caller passes
  // false to let go of a pin.
  static String pin(const String& id, bool pinned, const Dictionary& dirs) {
    return error_or_empty(hc::pin(id.utf8(), pinned, places_of(dirs), tell_player));
  }
  // Answers with a Dictionary from game name to its list of packages. Games are matched by name on
  // the way back, so a script looks its game up by the same text it sent as "name".
  static Dictionary community_routers(const Dictionary& dirs, const Array& games) {
    std::vector<hc::GameAsked> asked;
    for (std::int64_t i = 0; i < games.size(); ++i) {
      // An entry of another type is passed over instead of being asked about as a game without a
      // name. The answer can thus cover fewer games than the Array has entries.
      if (games[i].get_type() != Variant::DICTIONARY) continue;
      const Dictionary game = games[i];
      asked.push_back(
          {value_text(game, "name"), steam_app_of(game), value_text(game, "game_exe"), value_text(game, "router")});
    }
    Dictionary out;
    for (const hc::OfferedRouters& offered : hc::community_routers(places_of(dirs), asked)) {
      Array packages;
      for (const korvex_content::hub::HubPackage& entry : offered.packages) {
        Dictionary d;
        d["id"_key] = gstr(entry.id);
        d["name"_key] = gstr(entry.name);
        d["version"_key] = gstr(entry.version);
        d["author"_key] = gstr(entry.author);
        d["summary"_key] = gstr(entry.summary);
        d["routers"_key] = packed(entry.routers);
        packages.push_back(d);
      }
      // A later game of the same name replaces the earlier one's list.
      out[gstr(offered.game)] = packages;
    }
    return out;
  }
  // "older" comes from the view, the other keys from the installed entry itself.
  static Array list_installed(const Dictionary& dirs) {
    Array list;
    for (const hc::InstalledView& view : hc::list_installed(places_of(dirs), tell_player)) {
      const kc::Installed& entry = view.entry;
      Dictionary d;
      d["id"_key] = gstr(entry.id);
      d["name"_key] = gstr(entry.name);
      d["version"_key] = gstr(entry.version);
      d["author"_key] = gstr(entry.author);
      d["from"_key] = gstr(entry.from);
      d["items"_key] = packed(entry.items);
      d["pinned"_key] = entry.pinned;
      d["older"_key] = gstr(view.older);
      list.push_back(d);
    }
    return list;
  }
  static String save_scenario(const String& scenario, const String& out, const Dictionary& dirs, const String& author,
                              const String& thumbnail) {
    return error_or_empty(hc::save_scenario(sessions::path_of(scenario), sessions::path_of(out), places_of(dirs),
                                            author.utf8(), sessions::path_of(thumbnail)));
  }
  static String extension() { return gstr(hc::PACKAGE_EXTENSION); }
  // No notice and an empty notice both give the empty text, so a script shows something only when
  // the text isn't empty.
  static String crash_notice() { return gstr(hc::crash_notice().value_or("")); }
  // The settings are filled in whether or not loading left a note. "problem" then carries that
  // note beside usable values, and isn't a sign that the other keys are missing.
  static Dictionary settings() {
    const korvex_core::session::SettingsLoad loaded = hc::user_settings();
    Dictionary d;
    d["hubs"_key] = packed(loaded.settings.hubs);
    d["compat_reports"_key] = loaded.settings.compat_reports;
    d["report_url"_key] = gstr(loaded.settings.report_url);
    d["update_url"_key] = gstr(loaded.settings.update_url);
    d["problem"_key] = gstr(loaded.note.value_or(""));
    return d;
  }
  // Sets in the change only what the Dictionary holds, so a script can send a single key.
  // {"report_url": ""} asks for an empty report address and leaves the other three fields of the
  // change unset.
  static String save_settings(const Dictionary& d) {
    hc::SettingsChange change;
    change.hubs = texts_at(d, "hubs");
    if (d.has("compat_reports")) {
      const Variant flag = d.get("compat_reports", Variant());
      // Only a true bool counts as a choice: 1 or "true" leaves the field unset, and no error
      // tells the script so.
      if (flag.get_type() == Variant::BOOL) change.compat_reports = bool(flag);
    }
    // The has() test can't be dropped: value_text gives an empty text for a missing key, which
    // would then be sent as a change to empty.
    if (d.has("report_url")) change.report_url = value_text(d, "report_url");
    if (d.has("update_url")) change.update_url = value_text(d, "update_url");
    return error_or_empty(hc::save_user_settings(change));
  }
  // Answers nothing to the script; the service's lines go to the engine's output through
  // tell_player.
  static void refresh_feed(const PackedStringArray& hubs) { hc::refresh_feed(texts(hubs), tell_player); }
};

// The argument names follow the order of each method's parameters and must be changed together
// with them. The refusal handler has to fit the return type: refused_lines for methods answering
// "ok" and "lines", refusal_sentence for those answering a String. A refused call then looks to
// the script like any other failure.
void bind(godot::ClassBuilder& b) {
  b.method("list_packages", &KorvexContent::list_packages, {"folders", "files", "dirs", "tools_dir"});
  b.method("install", &KorvexContent::install, {"path", "folders", "files", "dirs", "tools_dir"})
      .on_refusal(refused_lines);
  b.method("uninstall", &KorvexContent::uninstall, {"id", "dirs"}).on_refusal(refused_lines);
  b.method("rollback", &KorvexContent::rollback, {"id", "dirs"}).on_refusal(refused_lines);
  b.method("pin", &KorvexContent::pin, {"id", "pinned", "dirs"}).on_refusal(godot::refusal_sentence);
  b.method("community_routers", &KorvexContent::community_routers, {"dirs", "games"});
  b.method("list_installed", &KorvexContent::list_installed, {"dirs"});
  b.method("save_scenario", &KorvexContent::save_scenario, {"scenario", "out", "dirs", "author", "thumbnail"})
      .on_refusal(godot::refusal_sentence);
  b.method("extension", &KorvexContent::extension);
  b.method("crash_notice", &KorvexContent::crash_notice);
  b.method("settings", &KorvexContent::settings);
  b.method("save_settings", &KorvexContent::save_settings, {"d"}).on_refusal(godot::refusal_sentence);
  b.method("refresh_feed", &KorvexContent::refresh_feed, {"hubs"});
}

}  // namespace

// The fields are given by position, so their order must stay that of ClassRecord. The class is
// registered at the engine's core level with Object as its base, and its methods come from bind.
godot::ClassRecord content_class() {
  return {"KorvexContent", "Object", GDEXTENSION_INITIALIZATION_CORE, true, nullptr, {}, &bind, {}, false};
}

}  // namespace korvex_godot
