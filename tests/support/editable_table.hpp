// SPDX-License-Identifier: MIT
// What the tests of the editable chat pose table share: a table read from
// bytes and encoded back, each failure reported where it happens.
#pragma once

#include <utility>

#include <gtest/gtest.h>

#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/file_type/chat_pose_table_edit.hpp"
#include "chat_pose_table_builder.hpp"

namespace brindlecot_fixtures {

inline Bytes bytes_of(const brindlecot_dat::utils::ByteBuffer& buffer) {
  return {buffer.span().begin(), buffer.span().end()};
}

inline brindlecot_dat::file_type::chat_pose_table::EditableChatPoseTable read_table(
    const Bytes& bytes) {
  auto table = brindlecot_dat::file_type::chat_pose_table::EditableChatPoseTable::read(bytes);
  EXPECT_TRUE(table) << (table ? "" : table.error().display());
  return table ? std::move(*table)
               : brindlecot_dat::file_type::chat_pose_table::EditableChatPoseTable{};
}

inline Bytes encoded(
    const brindlecot_dat::file_type::chat_pose_table::EditableChatPoseTable& table) {
  auto bytes = table.encode();
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message);
  return bytes ? bytes_of(*bytes) : Bytes{};
}

}  // namespace brindlecot_fixtures
