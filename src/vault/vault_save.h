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

// Rewrites every shortcut of `shortcuts` and removes the files, at the paths
// `read` found them, of the ids the list no longer holds. Files `read` could
// not read are left as they are, and no new file takes their names.
// With `deleted_id` (a shortcut that the list no longer holds) a file of that
// id that cannot be removed fails the save with the system's reason; other
// removals stay best-effort. With `written`, the files written, by id, are
// added to it.
Status save_vault(const std::string& vault_dir, const std::vector<Shortcut>& shortcuts, const VaultFiles& read,
                  const std::string* deleted_id = nullptr, VaultFiles* written = nullptr);

}  // namespace tavrin
