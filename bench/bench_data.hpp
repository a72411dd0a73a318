// SPDX-License-Identifier: MIT
// Inputs shared by the benchmarks, the archive generator and the lookup
// driver, so that every measurement runs on the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive_builder.hpp"
#include "chat_pose_table_builder.hpp"

namespace brindlecot_bench {

using brindlecot_fixtures::ArchiveImage;
using brindlecot_fixtures::Bytes;

inline constexpr std::uint32_t kChatPoseId = 0x0E000007;
inline constexpr const char* kChatPoseNamespace = "eor/portal";
// The most entries a 16-bit count allows in each map.
inline constexpr std::uint32_t kMaxTableEntries = 65535;

// The largest chat pose table the format can hold: 65,535 tokens and 65,535
// poses with word-like tokens and pose names and sentence-like emote texts,
// in no particular order. About 1 in 100 tokens selects a pose that does not
// exist and about 1 in 50 strings is non-ASCII UTF-8, as in real content.
// Deterministic: the same bytes on every run and machine.
Bytes largest_chat_pose_table();

// An archive holding `table` under eor/portal 0x0E000007, zstd-compressed,
// beside 64 small entries (half of them in eor/portal, so the lookup probes
// a span) and an empty namespace.
ArchiveImage table_archive(const Bytes& table);

// An archive with `namespace_count` namespaces of one small entry each.
ArchiveImage many_namespaces_archive(std::uint32_t namespace_count);

// An archive with one namespace, `label`, of `count` entries with file ids
// from `first_id` in steps of `step`, all sharing `data`, stored at offset 24.
ArchiveImage one_span_archive(std::string_view label, std::uint32_t count, std::uint32_t first_id,
                              std::uint32_t step, const Bytes& data);

// An archive with one namespace, kSpanNamespace, of `entry_count` entries
// whose file ids are 2, 4, ..., 2 * entry_count: odd ids and 0 are absent.
// The entries have no stored bytes.
ArchiveImage span_archive(std::uint32_t entry_count);
inline constexpr const char* kSpanNamespace = "bench/span";

// `size` bytes of English-like text (words and sentences, about 2.6 to 1
// under zstd level 3, as client text compresses), the same for one seed.
Bytes text_content(std::size_t size, std::uint64_t seed);

// An archive with one namespace, kTextNamespace, of `entry_count` entries of
// `entry_size` bytes of text each, zstd-compressed at level 3, file ids 1 to
// entry_count; each entry's text seeded from `seed` and its file id.
ArchiveImage text_archive(std::uint32_t entry_count, std::size_t entry_size, std::uint64_t seed);
inline constexpr const char* kTextNamespace = "bench/text";

}  // namespace brindlecot_bench
