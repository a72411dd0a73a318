// SPDX-License-Identifier: MIT
// The soul-emote catalog: which pose each chat token selects, and the two
// emote texts of each pose, in byte order of their keys.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brindlecot_content/export.hpp"
#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/position_iterator.hpp"

// Named here, defined in their own headers: a caller of from_table or
// from_table_bytes includes brindlecot_dat/file_type/chat_pose_table.hpp or
// brindlecot_dat/byte_buffer.hpp, which a user of the catalog alone need not.
namespace brindlecot_dat::utils {
class ByteBuffer;
}  // namespace brindlecot_dat::utils
namespace brindlecot_dat::file_type::chat_pose_table {
struct ChatPoseTable;
}  // namespace brindlecot_dat::file_type::chat_pose_table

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

namespace detail {
// What the catalog keeps behind one pointer: the decoded table, the memory
// built from it and its two indexes. Defined in soul_emote.cpp, so that this
// header pulls in neither the decoder nor the allocator.
struct CatalogData;
// A token's entry and the entry of its pose, by rank.
struct TokenRow;
}  // namespace detail

// The catalog's pose names and their entries, in key order. Reached only
// through the catalog, and not copyable, so it never outlives its texts.
class BRINDLECOT_CONTENT_EXPORT SoulEmotePoses {
 public:
  using value_type = std::pair<std::string_view, SoulEmotePose>;
  using iterator = brindlecot_dat::utils::PositionIterator<SoulEmotePoses>;

  SoulEmotePoses(const SoulEmotePoses&) = delete;
  SoulEmotePoses& operator=(const SoulEmotePoses&) = delete;
  // A moved-from list is empty.
  SoulEmotePoses(SoulEmotePoses&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  SoulEmotePoses& operator=(SoulEmotePoses&& other) noexcept {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  ~SoulEmotePoses() = default;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  iterator begin() const noexcept { return {this, 0}; }
  iterator end() const noexcept { return {this, size_}; }
  // The entry of the given rank in key order.
  value_type operator[](std::size_t rank) const noexcept;
  // Exact, case-sensitive lookup.
  std::optional<SoulEmotePose> find(std::string_view pose_name) const noexcept;
  // Where in the table's chat_emote_hash the entry of the given rank is: of
  // the entries with its key, the one the catalog keeps.
  std::size_t position(std::size_t rank) const noexcept;

 private:
  friend class SoulEmoteCatalog;
  SoulEmotePoses() = default;

  const detail::CatalogData* data_ = nullptr;
  std::size_t size_ = 0;
};

// The catalog's tokens and their entries, in key order; like the poses,
// reached only through the catalog.
class BRINDLECOT_CONTENT_EXPORT SoulEmoteTokens {
 public:
  using value_type = std::pair<std::string_view, SoulEmoteToken>;
  using iterator = brindlecot_dat::utils::PositionIterator<SoulEmoteTokens>;

  SoulEmoteTokens(const SoulEmoteTokens&) = delete;
  SoulEmoteTokens& operator=(const SoulEmoteTokens&) = delete;
  // A moved-from list is empty.
  SoulEmoteTokens(SoulEmoteTokens&& other) noexcept
      : rows_(std::exchange(other.rows_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        data_(std::exchange(other.data_, nullptr)) {}
  SoulEmoteTokens& operator=(SoulEmoteTokens&& other) noexcept {
    rows_ = std::exchange(other.rows_, nullptr);
    size_ = std::exchange(other.size_, 0);
    data_ = std::exchange(other.data_, nullptr);
    return *this;
  }
  ~SoulEmoteTokens() = default;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  iterator begin() const noexcept { return {this, 0}; }
  iterator end() const noexcept { return {this, size_}; }
  // The entry of the given rank in key order.
  value_type operator[](std::size_t rank) const noexcept;
  // Exact, case-sensitive lookup.
  std::optional<SoulEmoteToken> find(std::string_view token) const noexcept;
  // Where in the table's chat_pose_hash the entry of the given rank is: of
  // the entries with its key, the one the catalog keeps.
  std::size_t position(std::size_t rank) const noexcept;

 private:
  friend class SoulEmoteCatalog;
  SoulEmoteTokens() = default;

  // The rows by rank, which a walk in order reads, kept here rather than
  // behind data_: one load fewer for each row listed.
  const detail::TokenRow* rows_ = nullptr;
  std::size_t size_ = 0;
  // The index that find() searches.
  const detail::CatalogData* data_ = nullptr;
};

// Built complete and never changed. It owns every text it hands out: the
// maps are views of its data, valid while the catalog lives, and so are not
// to be had from a temporary catalog. It can be moved but not copied.
//
// A member function called through `->` on a result that holds a catalog
// sees an lvalue, which no qualifier can tell from a named catalog: only the
// maps' view of a catalog named in the same statement is safe to keep, and
// resolve() returns copies for that reason.
class BRINDLECOT_CONTENT_EXPORT SoulEmoteCatalog {
 public:
  // Out of line, where the data's type is complete.
  SoulEmoteCatalog(SoulEmoteCatalog&& other) noexcept;
  SoulEmoteCatalog& operator=(SoulEmoteCatalog&& other) noexcept;
  ~SoulEmoteCatalog();

  const SoulEmoteTokens& tokens() const& noexcept { return tokens_; }
  const SoulEmoteTokens& tokens() const&& = delete;
  const SoulEmotePoses& poses() const& noexcept { return poses_; }
  const SoulEmotePoses& poses() const&& = delete;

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
  explicit SoulEmoteCatalog(std::unique_ptr<const detail::CatalogData> data) noexcept;

  // Owns every text, list and index the maps view.
  std::unique_ptr<const detail::CatalogData> data_;
  SoulEmotePoses poses_;
  SoulEmoteTokens tokens_;
};

}  // namespace brindlecot_content::soul_emote
