// Writing a whole list back into the vault it was read from. AppState is the
// one caller (with the legacy import below it): it holds the cache lock and the
// vault's save lock from the reading to the end of the write.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "vault/records.h"
#include "vault/store.h"

namespace tavrin {

// Writes every shortcut of `shortcuts` whose file would change and removes the
// files, at the paths `read` found them, of the ids the list no longer holds.
// A file whose bytes would stay the same is not written. A file is written
// over or removed only while its path still holds it as `read` found it;
// otherwise another program has changed it since, and it stays as it is (a
// shortcut the list changed then fails the save, see below). A new file never
// replaces one that appears at its name meanwhile. Files `read` could not read
// are left as they are, and no new file takes their names.
// Before anything is written, a shortcut whose file would pass the load's size
// limit fails the save.
// With `deleted_id` (a shortcut that the list no longer holds) a file of that
// id that cannot be removed, or has changed since `read`, fails the save;
// other removals stay best-effort. A shortcut that the list changed whose file
// has changed since `read` fails it too. With `written`, the files written or
// kept, by id, are added to it.
Status save_vault(const std::string& vault_dir, const std::vector<Shortcut>& shortcuts, const VaultFiles& read,
                  const std::string* deleted_id = nullptr, VaultFiles* written = nullptr);

}  // namespace tavrin
