#pragma once
// What a run that ended abruptly (killed, crashed, the machine switched off) leaves behind, and its
// removal at the next start: the ".NAME.kovpartial" temporary outputs beside the user's files,
// which would push the next output of that name to "NAME 2", and the private work folders
// "kov-{pid}-{n}" in the temporary folder.
//
// A temporary output is removed only when this user's own record says that a run of the program
// created exactly that file or folder (same device and inode, still there) and that run has ended:
// a user's own file of the same name, another user's file and the temporaries of a run that is
// still going (another session's instance) are never touched.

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
  std::size_t work_dirs = 0;  // work folders removed
};

// Removes the leftovers of earlier runs of this user that have ended: the temporary outputs in the
// records kept in `record_folder` (then the records themselves), and the work folders of this user
// under `temp_root` (see temp_root()) whose process no longer exists. Those of this process and of
// running processes stay.
LeftoversRemoved remove_leftovers(const std::filesystem::path& record_folder, const std::filesystem::path& temp_root);

}  // namespace kov::engines
