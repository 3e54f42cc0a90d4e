// The `keys` command, which makes signing key files, and the choice of the key
// the package commands sign with: the file after `--key`, else the user's own
// key me.key (made on first use, named after USERNAME or "Player").
//
//   korvex-cli keys new "Team Key 2"          -> <keys folder>/team-key-2.key
//   auto key = signing_key_from_args(args, out);   // args from the sub-command word on
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "korvex/cli/frame.hpp"
#include "korvex/content/publish/key_file.hpp"

namespace korvex_cli {

inline constexpr std::string_view EXPECTED_KEYS_NEW = "expected `keys new NAME`";
inline constexpr std::string_view KEYS_NEW_NEEDS_NAME = "keys new needs a NAME";
inline constexpr std::string_view DEFAULT_SIGNER_NAME = "Player";

// The file name a key's name gives: lower-cased, every character that isn't an
// ASCII letter or digit made one "-", then ".key" ("My Key!" gives
// "my-key-.key", "Zoë" gives "zo-.key").
std::string key_file_name(std::string_view name);

// The words after `keys`.
CommandResult run_keys_command(Words args, std::ostream& out);

// The user's own key (me.key in the keys folder, named after USERNAME or
// "Player"); the first time, when it is made, a line says where it is and to
// back it up.
korvex::Result<korvex_content::publish::SigningKey, std::string> users_own_key(std::ostream& out);

// The key a package command signs with; `args` are the words after `package`,
// the sub-command word included. The line of users_own_key goes to `out`.
korvex::Result<korvex_content::publish::SigningKey, std::string> signing_key_from_args(Words args, std::ostream& out);

}  // namespace korvex_cli
