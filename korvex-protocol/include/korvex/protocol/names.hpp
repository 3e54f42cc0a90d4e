// Names and fixed text fields of the shared-memory protocol.
//
// Texts in mappings and records live in fixed, zero-padded fields of 64 or 128
// bytes: written cut at a UTF-8 character boundary, read up to the first zero
// byte with invalid sequences replaced by U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvex_protocol {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD
// (korvex_base::utf8::lossy).
std::string text_from_bytes(std::span<const std::uint8_t> bytes);
std::string text_from_bytes(std::string_view bytes);

namespace names {

inline constexpr std::string_view DISCOVERY_NAME = "Local\\Korvex_Discovery";
inline constexpr std::size_t FIXED_TEXT = 64;
inline constexpr std::size_t FIXED_TEXT_LONG = 128;

// The longest prefix of at most `n` bytes that ends on a character boundary.
std::string_view truncate_utf8(std::string_view text, std::size_t n);

// Zeroes the whole field, then copies as much of the text as fits, cut at a
// character boundary (a text exactly the field's size leaves no zero byte).
void write_fixed(std::span<std::uint8_t> field, std::string_view text);

// The bytes up to the first zero byte (the whole field when it has none),
// decoded as UTF-8 with invalid sequences replaced.
std::string read_fixed(std::span<const std::uint8_t> field);

// "Local\Korvex_Ch_{game id}_{host process id}".
std::string channel_name(std::string_view game_id, std::uint32_t host_pid);

// The name under which a mapping lives on POSIX systems, by the rule every
// named object follows there (korvex_base::system::posix_object_name): "/"
// followed by the Windows name without its "Local\" prefix, every other "\"
// or "/" replaced by "_" ("Local\Korvex_Discovery" is "/Korvex_Discovery").
std::string posix_object_name(std::string_view windows_name);

}  // namespace names
}  // namespace korvex_protocol
