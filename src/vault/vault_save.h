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

// Saves `shortcuts`, the whole list, into the vault that `read` is the reading
// of, changing only what the list changed since that reading:
// - A shortcut is written when no file of `read` holds it in its category's
//   folder (a new one, one moved to another category, one read from a file
//   lying in the vault folder itself), or when it differs from the record its
//   file was read as in what a file stores (id, name, icon, color,
//   description, and each step's type, title, value, parameter and params;
//   not actionsCount, not step ids). A file already in its folder whose record
//   the list left as it was keeps its bytes (comments, extra keys, a link and
//   its target stay), and is neither rendered nor checked against the limit.
// - Removed are the files of `read` whose ids the list no longer holds, the
//   file a shortcut leaves when it is written elsewhere, and an id's files
//   beyond those its shortcuts keep. Files `read` could not read are left as
//   they are, and no new file takes their names.
// - A file is written over or removed only while its path still holds it as
//   `read` found it (the same file, stamp and bytes), through the guarded
//   writes of vault/guarded_file.h, whose header says what a save promises of
//   what other programs do meanwhile. Where its file cannot go back to a name
//   of its own, it is kept beside the path under "<name>-kept.tv", and the
//   error names it; a refused write leaves its own text at no name of the
//   vault (unless another program moved it out of the vault's folders
//   meanwhile). A new file never replaces one that appears at its name.
// - Before writing, what killed saves left is swept (sweep_leftovers).
// - A folder is made only when a file is written into it.
// - Before anything is written, a shortcut to be written whose file would pass
//   the load's size limit fails the save; the first error ends it, and what
//   was written stays. A shortcut the list changed whose file has changed since
//   `read` fails it ("the file changed on disk since it was read"), and so, with
//   `deleted_id` (a shortcut that the list no longer holds), does a file of that
//   id that cannot be removed or has changed; other removals are best-effort.
// With `written`, the files written or kept, by id, are added to it.
Status save_vault(const std::string& vault_dir, const std::vector<Shortcut>& shortcuts, const VaultFiles& read,
                  const std::string* deleted_id = nullptr, VaultFiles* written = nullptr);

// What save_vault would say of the file it writes for `s`: its error when the
// text cannot be rendered or would pass the size limit. Renders only a
// shortcut whose texts could pass the limit once escaped.
Status check_shortcut_file(const Shortcut& s);

}  // namespace tavrin
