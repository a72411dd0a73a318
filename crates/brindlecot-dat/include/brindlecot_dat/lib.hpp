// SPDX-License-Identifier: MIT
// The resource layer: namespace labels, resource keys and metadata, the
// source interface, and the layered resolver over an ordered stack of sources.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/export.hpp"

namespace brindlecot_dat {

namespace archive {
class NamespaceSpans;
}

// A validated namespace label: 1 to 32 UTF-8 bytes without a zero byte, held
// as a zero-padded 32-byte field (the archive's own representation).
class BRINDLECOT_DAT_EXPORT ResourceNamespace {
 public:
  static constexpr std::size_t kSize = 32;
  using Field = std::array<std::uint8_t, kSize>;

  static Result<ResourceNamespace> new_(std::string_view label);
  static Result<ResourceNamespace> from_bytes(const Field& field);

  std::string_view as_str() const noexcept;
  const Field& bytes() const noexcept { return bytes_; }

  // Byte-wise over the zero-padded field: a label sorts before its extensions.
  friend bool operator==(const ResourceNamespace&, const ResourceNamespace&) = default;
  // NOLINTBEGIN(modernize-use-nullptr): the defaulted comparison has no pointer
  friend std::strong_ordering operator<=>(const ResourceNamespace&,
                                          const ResourceNamespace&) = default;
  // NOLINTEND(modernize-use-nullptr)

 private:
  // An archive's namespace index holds only fields that from_bytes accepted
  // when the archive was opened: it makes its labels without checking again.
  friend class archive::NamespaceSpans;
  explicit ResourceNamespace(const Field& bytes) : bytes_(bytes) {}
  Field bytes_;
};

// The display form is the label.
BRINDLECOT_DAT_EXPORT std::string to_string(const ResourceNamespace& ns);

// The address of a resource. The label is the caller's spelling, validated by
// each source when it looks the key up.
struct BRINDLECOT_DAT_EXPORT ResourceKey {
  std::string_view namespace_;
  std::uint32_t file_id;
};

// A key as every message, listing and manifest writes it: the label, ':',
// then the file id's text ("eor/portal:0x0E000007"). The append forms let
// a caller that writes one per entry keep one buffer.
[[nodiscard]] BRINDLECOT_DAT_EXPORT std::string key_text(std::string_view label,
                                                         std::uint32_t file_id);
BRINDLECOT_DAT_EXPORT void append_key_text(std::string& out, std::string_view label,
                                           std::uint32_t file_id);
// A file id alone: "0x" and eight upper-case hexadecimal digits ("0x0E000007").
[[nodiscard]] BRINDLECOT_DAT_EXPORT std::string file_id_text(std::uint32_t file_id);
BRINDLECOT_DAT_EXPORT void append_file_id_text(std::string& out, std::uint32_t file_id);

struct BRINDLECOT_DAT_EXPORT ResourceMetadata {
  std::uint32_t file_id;
  // Size after decompression, as recorded in the entry.
  std::uint32_t size;
  // Serves the key only when no source offers it without this mark.
  bool is_fallback;
  friend bool operator==(const ResourceMetadata&, const ResourceMetadata&) = default;
};

namespace archive {

// An entry record of the archive's index, decoded (src/zev_records.hpp
// declares it as stored). Declared here rather than with the reader because
// a copy of a key carries it whole from the lookup that read it to whoever
// reads or shows the copy.
struct BRINDLECOT_DAT_EXPORT ZevEntry {
  static constexpr std::uint8_t kFlagCompressed = 0x01;
  static constexpr std::uint8_t kFlagFallback = 0x04;
  ResourceNamespace::Field namespace_;
  std::uint32_t file_id;
  std::uint32_t type_id;
  std::uint64_t offset;
  std::uint32_t size;
  std::uint32_t comp_size;
  std::uint8_t flags;
  std::uint8_t storage_id;
  std::uint16_t reserved;
  friend bool operator==(const ZevEntry&, const ZevEntry&) = default;
};

}  // namespace archive

// One copy of a key: which source holds it, where in that source's index,
// and its entry record as the source read it. The one value that a lookup,
// the resolver and the walk over an archive hand on, so that reading or
// showing a copy never needs its record again.
struct BRINDLECOT_DAT_EXPORT ResourceCopy {
  // The source's position in the resolver's list. A source's own lookup or
  // walk knows no list and leaves it 0; the resolver sets it.
  std::size_t source = 0;
  // The namespace span that holds it: a position in the archive's
  // namespaces().
  std::size_t namespace_index = 0;
  // Its record number in the archive's entry index: two copies of one
  // source are the same copy exactly when their positions are equal.
  std::uint32_t position = 0;
  archive::ZevEntry entry{};

  bool is_fallback() const noexcept {
    return (entry.flags & archive::ZevEntry::kFlagFallback) != 0;
  }
  ResourceMetadata metadata() const noexcept { return {entry.file_id, entry.size, is_fallback()}; }
  friend bool operator==(const ResourceCopy&, const ResourceCopy&) = default;
};

class BRINDLECOT_DAT_EXPORT ResourceSource {
 public:
  ResourceSource() = default;
  ResourceSource(const ResourceSource&) = delete;
  ResourceSource& operator=(const ResourceSource&) = delete;
  ResourceSource(ResourceSource&&) = delete;
  ResourceSource& operator=(ResourceSource&&) = delete;
  virtual ~ResourceSource() = default;

  virtual Result<utils::ByteBuffer> get_file_by_key(ResourceKey key) const = 0;
  // The copy that serves `key` in this source, found with one lookup.
  // Absence and failure both answer nothing.
  [[nodiscard]] virtual std::optional<ResourceCopy> find_by_key(ResourceKey key) const = 0;
  [[nodiscard]] virtual bool has_namespace(std::string_view label) const = 0;
  // Reads the copy that find_by_key(key) returned. By default the key is
  // looked up again; a source that can read a copy from its record does so.
  virtual Result<utils::ByteBuffer> read_found(ResourceKey key,
                                               const ResourceCopy& /*found*/) const {
    return get_file_by_key(key);
  }

  // What find_by_key answers, without the record.
  [[nodiscard]] std::optional<ResourceMetadata> get_metadata_by_key(ResourceKey key) const {
    const auto found = find_by_key(key);
    if (!found) return std::nullopt;
    return found->metadata();
  }
  [[nodiscard]] bool exists_by_key(ResourceKey key) const { return find_by_key(key).has_value(); }
};

// Every source that holds a key, in precedence order, and which of them
// serves it (a position in `holders`; none when nothing holds the key).
struct BRINDLECOT_DAT_EXPORT KeyHolders {
  std::vector<ResourceCopy> holders;
  std::optional<std::size_t> serving;
};

// Sources in precedence order: the first non-fallback entry for a key wins,
// else the first fallback entry.
class BRINDLECOT_DAT_EXPORT LayeredResourceResolver {
 public:
  explicit LayeredResourceResolver(std::vector<std::shared_ptr<const ResourceSource>> sources)
      : sources_(std::move(sources)) {}

  // The copy that serves `key`, asking each source once, as the two lookups
  // below do; none when no source holds it. Lets a caller say which source
  // answered (its `source`), then read the copy with read_served.
  [[nodiscard]] std::optional<ResourceCopy> find_serving_source(ResourceKey key) const;
  // The copy of `key` that each source holding it answers a lookup with:
  // unlike the lookups, each source is asked, so that a caller can show the
  // copies the serving one hides.
  [[nodiscard]] KeyHolders find_holding_sources(ResourceKey key) const;
  // The serving rule over the copies of one key, given in precedence order:
  // the first without the fallback flag, else the first. A position in
  // `holders`; none when it is empty.
  [[nodiscard]] static std::optional<std::size_t> serving_holder(
      std::span<const ResourceCopy> holders) noexcept;
  [[nodiscard]] std::optional<ResourceMetadata> get_metadata_by_key(ResourceKey key) const;
  // The chosen source's error is returned unchanged; no other source is tried.
  Result<utils::ByteBuffer> get_file_by_key(ResourceKey key) const;
  // Reads the copy that find_serving_source(key) returned, from its source,
  // where that lookup found it.
  Result<utils::ByteBuffer> read_served(ResourceKey key, const ResourceCopy& served) const;

  const std::vector<std::shared_ptr<const ResourceSource>>& sources() const noexcept {
    return sources_;
  }

 private:
  std::vector<std::shared_ptr<const ResourceSource>> sources_;
};

}  // namespace brindlecot_dat
