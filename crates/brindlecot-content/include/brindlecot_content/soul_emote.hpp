// SPDX-License-Identifier: MIT
// The soul-emote catalog: which pose each chat token selects, and the two
// emote texts of each pose, in byte order of their keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "brindlecot_content/detail/sorted_text_index.hpp"
#include "brindlecot_content/export.hpp"
#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/file_type/chat_pose_table.hpp"
#include "brindlecot_dat/memory.hpp"
#include "brindlecot_dat/position_iterator.hpp"

namespace brindlecot_content::soul_emote {

// The texts below are views of texts the catalog owns, valid while it
// exists.
struct BRINDLECOT_CONTENT_EXPORT SoulEmotePose {
  std::string_view pose;
  std::string_view my_emote;
  std::string_view other_emote;
};

struct BRINDLECOT_CONTENT_EXPORT SoulEmoteToken {
  std::string_view token;
  std::string_view pose;
  // The entry of `pose` in the catalog's poses, found once when the catalog
  // was built; none when `pose` is not one of its keys.
  std::optional<SoulEmotePose> pose_entry;
};

// One token resolved: copies of its texts, so that it outlives the catalog.
// A caller may resolve on the catalog of a result it never names,
// `repo->read_soul_emote_catalog()->resolve("wave")`, where the catalog is
// gone at the end of the statement; views would then point at freed memory.
struct BRINDLECOT_CONTENT_EXPORT SoulEmoteResolution {
  std::string token;
  std::string pose;
  std::optional<std::string> my_emote;
  std::optional<std::string> other_emote;

  friend bool operator==(const SoulEmoteResolution&, const SoulEmoteResolution&) = default;
};

class SoulEmoteCatalog;

// The catalog's pose names and their entries, in key order. Reached only
// through the catalog, and not copyable, so it never outlives its texts.
class BRINDLECOT_CONTENT_EXPORT SoulEmotePoses {
 public:
  using value_type = std::pair<std::string_view, SoulEmotePose>;
  using iterator = brindlecot_dat::utils::PositionIterator<SoulEmotePoses>;

  SoulEmotePoses(const SoulEmotePoses&) = delete;
  SoulEmotePoses& operator=(const SoulEmotePoses&) = delete;
  SoulEmotePoses(SoulEmotePoses&&) noexcept = default;
  SoulEmotePoses& operator=(SoulEmotePoses&&) noexcept = default;
  ~SoulEmotePoses() = default;

  std::size_t size() const noexcept { return index_.size(); }
  bool empty() const noexcept { return size() == 0; }
  iterator begin() const noexcept { return {this, 0}; }
  iterator end() const noexcept { return {this, size()}; }
  // The entry of the given rank in key order.
  value_type operator[](std::size_t rank) const noexcept { return {index_[rank].pose, pose(rank)}; }
  // Exact, case-sensitive lookup.
  std::optional<SoulEmotePose> find(std::string_view pose_name) const noexcept;

 private:
  friend class SoulEmoteCatalog;
  using EmoteEntry = brindlecot_dat::file_type::chat_pose_table::ChatPoseTableView::EmoteEntry;

  SoulEmotePoses() = default;
  SoulEmotePose pose(std::size_t rank) const noexcept {
    const EmoteEntry& e = index_[rank];
    return {e.pose, e.my_emote, e.other_emote};
  }

  detail::SortedTextIndex<EmoteEntry, &EmoteEntry::pose> index_;
};

// The catalog's tokens and their entries, in key order; like the poses,
// reached only through the catalog.
class BRINDLECOT_CONTENT_EXPORT SoulEmoteTokens {
 public:
  using value_type = std::pair<std::string_view, SoulEmoteToken>;
  using iterator = brindlecot_dat::utils::PositionIterator<SoulEmoteTokens>;

  SoulEmoteTokens(const SoulEmoteTokens&) = delete;
  SoulEmoteTokens& operator=(const SoulEmoteTokens&) = delete;
  SoulEmoteTokens(SoulEmoteTokens&&) noexcept = default;
  SoulEmoteTokens& operator=(SoulEmoteTokens&&) noexcept = default;
  ~SoulEmoteTokens() = default;

  std::size_t size() const noexcept { return index_.size(); }
  bool empty() const noexcept { return size() == 0; }
  iterator begin() const noexcept { return {this, 0}; }
  iterator end() const noexcept { return {this, size()}; }
  // The entry of the given rank in key order.
  value_type operator[](std::size_t rank) const noexcept;
  // Exact, case-sensitive lookup.
  std::optional<SoulEmoteToken> find(std::string_view token) const noexcept;

 private:
  friend class SoulEmoteCatalog;
  using PoseEntry = brindlecot_dat::file_type::chat_pose_table::ChatPoseTableView::PoseEntry;
  using EmoteEntry = brindlecot_dat::file_type::chat_pose_table::ChatPoseTableView::EmoteEntry;

  SoulEmoteTokens() = default;

  detail::SortedTextIndex<PoseEntry, &PoseEntry::token> index_;
  // A token's entry and the entry of its pose (null when there is none),
  // by rank: what a walk in order reads, in the order it reads it.
  struct Row {
    const PoseEntry* entry;
    const EmoteEntry* pose_entry;
  };
  std::span<const Row> rows_;
};

// Built complete and never changed. It owns every text it hands out: the
// maps are views of its store, valid while the catalog lives. It can be
// moved but not copied.
class BRINDLECOT_CONTENT_EXPORT SoulEmoteCatalog {
 public:
  const SoulEmoteTokens& tokens() const noexcept { return tokens_; }
  const SoulEmotePoses& poses() const noexcept { return poses_; }

  // Copies every text out of the table, which the caller may then drop.
  static SoulEmoteCatalog from_table(
      const brindlecot_dat::file_type::chat_pose_table::ChatPoseTable& table);
  // Decodes a chat pose table from its file's bytes (from position 0) and
  // builds the catalog, keeping the bytes as the store of its texts. The
  // same catalog as ChatPoseTable::decode and from_table give, and the same
  // error when the bytes do not decode, without the hash maps in between.
  static brindlecot_dat::DecodeResult<SoulEmoteCatalog> from_table_bytes(
      brindlecot_dat::utils::ByteBuffer bytes);

  // Exact, case-sensitive lookup of the token; its pose was found when the
  // catalog was built. The resolution owns its texts.
  std::optional<SoulEmoteResolution> resolve(std::string_view token) const;

 private:
  using Row = SoulEmoteTokens::Row;
  explicit SoulEmoteCatalog(brindlecot_dat::file_type::chat_pose_table::ChatPoseTableView view);

  // Own every text, list and array the maps view; declared first, so
  // destroyed after them. The store holds the table's texts and entry
  // lists, the memory what building made from them.
  std::unique_ptr<const brindlecot_dat::file_type::chat_pose_table::TableStore> store_;
  std::unique_ptr<brindlecot_dat::utils::ReadMemory> memory_;
  SoulEmotePoses poses_;
  SoulEmoteTokens tokens_;
};

}  // namespace brindlecot_content::soul_emote
