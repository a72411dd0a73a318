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

struct BRINDLECOT_DAT_EXPORT ResourceMetadata {
  std::uint32_t file_id;
  // Size after decompression, as recorded in the entry.
  std::uint32_t size;
  // Serves the key only when no source offers it without this mark.
  bool is_fallback;
  friend bool operator==(const ResourceMetadata&, const ResourceMetadata&) = default;
};

// Where a source keeps a resource it found: enough for that source to read it
// without looking the key up again. Meaningful only to the source that
// found it.
struct BRINDLECOT_DAT_EXPORT ResourceLocation {
  std::uint64_t offset = 0;
  std::uint32_t stored_size = 0;
  std::uint8_t flags = 0;
  friend bool operator==(const ResourceLocation&, const ResourceLocation&) = default;
};

// A key as one source found it.
struct BRINDLECOT_DAT_EXPORT FoundResource {
  ResourceMetadata metadata;
  ResourceLocation location;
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
  // Absence and failure both answer nothing.
  [[nodiscard]] virtual std::optional<ResourceMetadata> get_metadata_by_key(
      ResourceKey key) const = 0;
  [[nodiscard]] virtual bool has_namespace(std::string_view label) const = 0;
  [[nodiscard]] virtual bool exists_by_key(ResourceKey key) const {
    return get_metadata_by_key(key).has_value();
  }
  // The metadata lookup, with where the resource lies, so that a read of
  // what it found (read_found) needs no second lookup. By default the
  // location is empty and read_found looks the key up again.
  [[nodiscard]] virtual std::optional<FoundResource> find_by_key(ResourceKey key) const {
    auto metadata = get_metadata_by_key(key);
    if (!metadata) return std::nullopt;
    return FoundResource{*metadata, {}};
  }
  // Reads what find_by_key(key) found.
  virtual Result<utils::ByteBuffer> read_found(ResourceKey key,
                                               const FoundResource& /*found*/) const {
    return get_file_by_key(key);
  }
};

// The source that serves a key: its position in the resolver's list, the
// metadata it reported and where it keeps the resource.
struct BRINDLECOT_DAT_EXPORT ServingSource {
  std::size_t index;
  ResourceMetadata metadata;
  ResourceLocation location;
  friend bool operator==(const ServingSource&, const ServingSource&) = default;
};

// A source that holds a key: its position in the resolver's list and the
// metadata it reported.
struct BRINDLECOT_DAT_EXPORT KeyHolder {
  std::size_t index;
  ResourceMetadata metadata;
  friend bool operator==(const KeyHolder&, const KeyHolder&) = default;
};

// Every source that holds a key, in precedence order, and which of them
// serves it (a position in `holders`; none when nothing holds the key).
struct BRINDLECOT_DAT_EXPORT KeyHolders {
  std::vector<KeyHolder> holders;
  std::optional<std::size_t> serving;
};

// Sources in precedence order: the first non-fallback entry for a key wins,
// else the first fallback entry.
class BRINDLECOT_DAT_EXPORT LayeredResourceResolver {
 public:
  explicit LayeredResourceResolver(std::vector<std::shared_ptr<const ResourceSource>> sources)
      : sources_(std::move(sources)) {}

  // Which source serves `key`, asking each source once, as the two lookups
  // below do; none when no source holds it. Lets a caller say which source
  // answered, then read what it found with read_served.
  [[nodiscard]] std::optional<ServingSource> find_serving_source(ResourceKey key) const;
  // Every source that holds `key`: unlike the lookups, each source is asked,
  // so that a caller can show the copies the serving one hides.
  [[nodiscard]] KeyHolders find_holding_sources(ResourceKey key) const;
  // The serving rule over the holders of one key, given in precedence order:
  // the first without the fallback flag, else the first. A position in
  // `holders`; none when it is empty.
  [[nodiscard]] static std::optional<std::size_t> serving_holder(
      std::span<const KeyHolder> holders) noexcept;
  [[nodiscard]] std::optional<ResourceMetadata> get_metadata_by_key(ResourceKey key) const;
  // The chosen source's error is returned unchanged; no other source is tried.
  Result<utils::ByteBuffer> get_file_by_key(ResourceKey key) const;
  // Reads `key` from the source that find_serving_source(key) chose, where
  // that lookup found it.
  Result<utils::ByteBuffer> read_served(ResourceKey key, const ServingSource& served) const;

  const std::vector<std::shared_ptr<const ResourceSource>>& sources() const noexcept {
    return sources_;
  }

 private:
  std::vector<std::shared_ptr<const ResourceSource>> sources_;
};

}  // namespace brindlecot_dat
