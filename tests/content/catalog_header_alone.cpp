// SPDX-License-Identifier: MIT
// The catalog's public header brings in neither the allocator nor the
// decoder's internals nor the catalog's own index: each of their names is
// declared again below as something else, which compiles only while the
// header leaves the name free. Built with BRINDLECOT_ALSO_INCLUDE set to a
// header that does declare one, it must fail on that name, so that a name
// misspelt here cannot pass unseen. CMakeLists.txt beside it builds both.
// Nothing here is run.
#include "brindlecot_content/soul_emote.hpp"

#ifdef BRINDLECOT_ALSO_INCLUDE
#include BRINDLECOT_ALSO_INCLUDE
#endif

namespace brindlecot_dat::utils {
enum class ReadMemory {};
enum class Mapping {};
}  // namespace brindlecot_dat::utils

namespace brindlecot_dat::file_type::chat_pose_table {
enum class TableStore {};
enum class ChatPoseTableView {};
}  // namespace brindlecot_dat::file_type::chat_pose_table

namespace brindlecot_content::soul_emote::detail {
enum class SortedTextIndex {};
}  // namespace brindlecot_content::soul_emote::detail
