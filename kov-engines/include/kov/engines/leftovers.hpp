#pragma once
// What a run that ended abruptly (killed, crashed, the machine switched off) leaves behind, and its
// removal at the next start: the ".NAME.kovpartial" temporary outputs beside the user's files,
// which would push the next output of that name to "NAME 2", and the program's private folders in
// the temporary folder: work folders "kov-{pid}-XXXXXX", the update's download folder
// "kov-update-{pid}-XXXXXX" and the editor's scratch folder "kov-editor-{pid}[-XXXXXX]".
//
// A temporary output is removed only when this user's own record says that a run of the program
// created exactly that file or folder (same device and inode, still there) and that run has ended:
// a user's own file of the same name, another user's file and the temporaries of a run that is
// still going (another session's instance) are never touched.
//
// A run has ended when its process, named by its pid and start time, is gone. A run of another PID
// namespace (an instance in a container or sandbox sharing these folders) cannot be looked up from
// here, and neither can one that left no mark: what such a run left is removed only after it has
// stood untouched for a day.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace kov::engines {

// From now on every temporary output this process creates is written down in a small record in
// `folder` (created private to the user when missing) until it is published or removed. Call once
// at start-up, before any job runs. Fails when the folder cannot be made; the process then keeps
// no record.
[[nodiscard]] std::expected<void, std::string> record_partials_in(const std::filesystem::path& folder);

struct LeftoversRemoved {
  std::size_t partials = 0;   // temporary outputs removed
  std::size_t work_dirs = 0;  // private folders removed (work, update download, editor)
};

// Removes the leftovers of earlier runs of this user that have ended: the temporary outputs in the
// records kept in `record_folder` (then the records themselves), and the private folders of this
// user under `temp_root` (the places table's scratch_root). Those of this process and of running
// processes stay.
LeftoversRemoved remove_leftovers(const std::filesystem::path& record_folder, const std::filesystem::path& temp_root);

}  // namespace kov::engines
