// SPDX-License-Identifier: MIT
// An archive whose chat pose table has one token, "wave", whose pose names
// the archive: which copy served shows in the tool's one row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_builder.hpp"
#include "chat_pose_table_builder.hpp"

namespace brindlecot_fixtures {

inline constexpr std::uint32_t kChatPoseId = 0x0E000007;

// The archive, with one more entry in each of `extra_namespaces`.
inline Bytes table_archive(const std::string& pose,
                           const std::vector<std::string>& extra_namespaces = {}) {
  std::vector<Entry> entries{
      {"eor/portal", kChatPoseId, ChatPoseTableBuilder().pose("wave", pose).build()}};
  for (const auto& label : extra_namespaces) entries.push_back({label, 1, to_bytes(label)});
  return make_archive(entries).bytes();
}

// What brindlecot-tools lists when that archive serves.
inline std::string single_row(const std::string& pose) {
  return "loaded 1 soul emote tokens and 0 poses\nwave => " + pose + " => <missing>\n";
}

}  // namespace brindlecot_fixtures
