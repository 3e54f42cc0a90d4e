// The one rule for the name of a file or a folder that Korvex makes or opens
// from an outside text (a package's member, a setup step's path, a name
// joined to a folder): the name must be one Windows can give a file, whatever
// system runs, so that what passes here on Linux installs on the player's PC.
// The checked join of the platform's files, the package checks and setup all
// judge names here.
//
//   if (file_names::name_fault("Mods.") != file_names::NameFault::none) ...   // trailing: Windows drops the dot
//   auto device = file_names::device_part("{game}/Data/con.txt");             // "con.txt"
//   auto why = file_names::name_fault_reason(file_names::name_fault("CON"));  // "Windows opens it as a device"
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex_base::file_names {

// Why no file can have a name, in the order the rule looks.
enum class NameFault : std::uint8_t {
  none,
  empty,      // ""
  not_utf8,   // ill-formed UTF-8, which Windows's UTF-16 names can't hold
  control,    // a control character (U+0000 to U+001F, U+007F)
  separator,  // a "/" or a "\": more than one name
  reserved,   // one of < > : " | ? * (a drive or a stream, a wildcard, a redirection)
  trailing,   // ends in a dot or a blank, which Windows drops ("." and ".." too)
  device,     // a name Windows opens as a device in every folder (CON, NUL, COM1, "aux.lua", ...)
};

// The first fault of `name` as one name; none when a file can have it.
NameFault name_fault(std::string_view name);

// Why a name with `fault` can't be a file's, as a clause a sentence goes on
// with ("Windows opens it as a device"); empty for none.
std::string_view name_fault_reason(NameFault fault);

// Whether Windows opens `name` as a device in every folder (CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM0 to COM9 and LPT0 to LPT9, also with a
// superscript 1, 2 or 3 for the digit), letters in any case, also with an
// extension ("nul.txt") or a colon after it ("con:"), blanks before either
// ignored.
bool is_device_name(std::string_view name);

// The first part of a path text ("/" and "\" both end a part) that Windows
// opens as a device, if any ("{game}/Data/con.txt" gives "con.txt").
std::optional<std::string_view> device_part(std::string_view path);

}  // namespace korvex_base::file_names
