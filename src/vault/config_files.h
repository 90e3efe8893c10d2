// The configuration folder's files: settings.json (the chosen vault) and
// secrets.json (the secure variables). The only code that reads or writes them.
// Reads follow links and refuse, without blocking, anything that is not a
// regular file. Writes replace the file at the end of a chain of links (a
// dangling link's target is created) and leave the links in place; a write
// that fails past a link says "cannot write <target>: <why>" (for secrets
// always, after "failed to save secure variables: ").
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/result.h"

namespace tavrin {

// The vault folder settings.json names, or nullopt when the file is missing,
// unreadable, not a regular file or not a usable VaultSettings record (then
// the configuration folder is the vault).
std::optional<std::string> read_vault_setting(const std::string& config_dir);

// Creates the configuration folder and replaces settings.json whole with one
// naming `vault`. An existing file keeps its permission bits.
Status write_vault_setting(const std::string& config_dir, const std::string& vault);

// secrets.json read afresh; any failure gives the empty map.
std::map<std::string, std::string> load_secure_variables(const std::string& config_dir);

// secrets.json as a save starts from: the stored map, empty when there is no
// file (or only white space in it). A file that is there but cannot be read or
// is not an object of texts fails with "cannot read <path>: <why>" (a position,
// a key's name or "not a regular file", never a value): writing over it would
// lose the keys it holds.
Result<std::map<std::string, std::string>> read_secure_variables_to_replace(const std::string& config_dir);

// Creates the configuration folder and replaces secrets.json whole; the file
// is owner-only from its first byte, and is not written where it could not
// stay so. A failure of the folder is "Failed to create config directory:
// <why>", any other "failed to save secure variables: cannot write <file>:
// <why>".
Status write_secure_variables(const std::string& config_dir, const std::map<std::string, std::string>& vars);

}  // namespace tavrin
