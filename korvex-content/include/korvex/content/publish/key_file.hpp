// Key files: a signing key in a file of its own (the user's `me.key`, or a key
// the command-line tool is given), holding the key's `name`, its `public` key
// and its `secret`. Only `name` and `secret` are read; the public key is always
// made from the secret.
//
// A key file holds a secret, so no error of its reading shows a line of the
// file or quotes a value of it: a broken file is named by the message, line and
// column alone.
//
//   auto key = publish::read_key_file(keys_dir / "me.key");   // "{path}: not a key file: ..."
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "korvex/result.hpp"

namespace korvex_content::publish {

inline constexpr std::string_view NOT_A_KEY_FILE = "not a key file: {}";
inline constexpr std::string_view SECRET_NOT_HEX = "the key file's secret isn't 64 hex digits";
inline constexpr std::string_view NO_RANDOM = "no random numbers on this PC: {}";
inline constexpr std::string_view KEY_EXISTS = "{} already exists; Korvex never overwrites a key";
inline constexpr std::string_view NO_KEYS_FOLDER = "this PC has no user data folder to keep keys in";
inline constexpr std::string_view MY_KEY_FILE = "me.key";

// The root of a key file. Other keys, `public` included, are passed over.
struct File {
  std::string name;
  std::string secret;  // 32 bytes as 64 hexadecimal digits
  bool operator==(const File&) const = default;
};

// An Ed25519 signing key with its name.
struct SigningKey {
  std::string name;
  std::array<std::uint8_t, 32> public_key{};  // made from the secret key
  std::array<std::uint8_t, 32> secret_key{};  // the seed that the key is made from
};

// Reads the text of a key file: "not a key file: {}" with the reading error
// (message, line and column), or SECRET_NOT_HEX when the secret, trimmed of
// white space, isn't exactly 64 hexadecimal digits.
korvex::Result<SigningKey, std::string> parse_key_file(std::string_view text);

// Reads a key file from disk as UTF-8 text and parses it; every error is
// "{}: {}" with the file's path first. A link the caller names is followed to
// its file; the file is read only when it is a plain one of at most 1 MB (a
// device or a pipe is refused unread).
korvex::Result<SigningKey, std::string> read_key_file(const std::filesystem::path& path);

// A fresh key: 32 secret bytes from the system's random source (NO_RANDOM with
// the source's text when it fails) and their public key.
korvex::Result<SigningKey, std::string> new_key(std::string_view name);

// The four lines of a key file: the comment, name, public and secret.
std::string key_file_text(const SigningKey& key);

// Writes a new key file: KEY_EXISTS when anything stands at `path`, else its
// folders are made and the file is written whole, owner-only, never replacing
// anything ("{}: {}" with the folder or the path and the system's text).
korvex::Result<void, std::string> write_key_file(const SigningKey& key, const std::filesystem::path& path);

// The keys folder under the user data folder (never a shared temporary one);
// NO_KEYS_FOLDER when this PC has no user data folder.
korvex::Result<std::filesystem::path, std::string> keys_folder();

// The user's own key, where it lies and whether this call made it.
struct OwnKey {
  SigningKey key;
  std::filesystem::path path;
  bool made = false;
};

// The user's own key, me.key in `folder`: read when a regular file stands
// there (a link there is refused, never followed), else made with `name` and
// written; the reading, making or writing error otherwise.
korvex::Result<OwnKey, std::string> own_key_in(const std::filesystem::path& folder, std::string_view name);
// The same in keys_folder().
korvex::Result<OwnKey, std::string> own_key(std::string_view name);
// The key alone.
korvex::Result<SigningKey, std::string> my_key_in(const std::filesystem::path& folder, std::string_view name);
korvex::Result<SigningKey, std::string> my_key(std::string_view name);

}  // namespace korvex_content::publish
