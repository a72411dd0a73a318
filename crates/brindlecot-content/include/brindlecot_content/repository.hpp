// SPDX-License-Identifier: MIT
// The content repository: a directory of ZEV archives, or one archive,
// mounted as an ordered list of resource sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brindlecot_content/error.hpp"
#include "brindlecot_content/export.hpp"
#include "brindlecot_content/soul_emote.hpp"
#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/lib.hpp"
#include "brindlecot_dat/position_iterator.hpp"

namespace brindlecot_content::repository {

// The log target of every record this module emits, as the sink set with
// set_log_sink (brindlecot_content/log.hpp) is given it. With no sink set,
// nothing is logged.
inline constexpr std::string_view kLogTarget = "brindlecot_content::repository";

// The mounted sources in mount order, each with the label its mount record
// showed, so that a lookup can say which archive served it. What it hands
// out by reference lives in the list, so a temporary list hands out nothing.
class BRINDLECOT_CONTENT_EXPORT SourceList {
 public:
  using Handle = std::shared_ptr<const brindlecot_dat::ResourceSource>;
  using const_iterator = std::vector<Handle>::const_iterator;

  void push_back(Handle source, std::string label) {
    handles_.push_back(std::move(source));
    labels_.push_back(std::move(label));
    archives_.emplace_back();
    paths_.emplace_back();
  }
  // A mounted archive: the same source, with the reader's own interface kept
  // for callers that walk its entries, and the path it was opened at.
  void push_back(std::shared_ptr<const brindlecot_dat::archive::ZevReader> archive,
                 std::string label, std::filesystem::path path = {}) {
    handles_.push_back(archive);
    labels_.push_back(std::move(label));
    archives_.push_back(std::move(archive));
    paths_.push_back(std::move(path));
  }
  std::size_t size() const noexcept { return handles_.size(); }
  bool empty() const noexcept { return handles_.empty(); }
  const Handle& operator[](std::size_t i) const& noexcept { return handles_[i]; }
  const Handle& operator[](std::size_t i) const&& = delete;
  const_iterator begin() const& noexcept { return handles_.begin(); }
  const_iterator begin() const&& = delete;
  const_iterator end() const& noexcept { return handles_.end(); }
  const_iterator end() const&& = delete;
  // In mount order, as the resolver takes them.
  const std::vector<Handle>& handles() const& noexcept { return handles_; }
  const std::vector<Handle>& handles() const&& = delete;
  // The label of the source at `i`: its path as the mount record shows it.
  const std::string& label(std::size_t i) const& noexcept { return labels_[i]; }
  const std::string& label(std::size_t i) const&& = delete;
  // The path the source at `i` was opened at, as the operating system gave
  // it (need not be UTF-8); empty when it was added without one.
  const std::filesystem::path& path(std::size_t i) const& noexcept { return paths_[i]; }
  const std::filesystem::path& path(std::size_t i) const&& = delete;
  // The archive reader behind the source at `i`; null when the source was
  // added as a plain source.
  const std::shared_ptr<const brindlecot_dat::archive::ZevReader>& archive(
      std::size_t i) const& noexcept {
    return archives_[i];
  }
  const std::shared_ptr<const brindlecot_dat::archive::ZevReader>& archive(std::size_t i) const&& =
      delete;

 private:
  std::vector<Handle> handles_;
  std::vector<std::string> labels_;
  std::vector<std::shared_ptr<const brindlecot_dat::archive::ZevReader>> archives_;
  std::vector<std::filesystem::path> paths_;
};

// An archive a directory scan passed over, and why: the message of the
// warning record the scan emits for it ("Could not open ZEV archive ...",
// "Skipping ZEV archive ... because it exposes no namespaces").
struct BRINDLECOT_CONTENT_EXPORT SkippedArchive {
  std::filesystem::path path;
  std::string reason;
};
using SkipList = std::vector<SkippedArchive>;

// An archive's label list: one label per namespace span, in the reader's
// order. A view over the reader, valid while the reader lives (its
// iterators, like a standard view's, while the view lives too): a list of
// copies would cost as much memory again as the namespace index. So it is
// not made of a temporary reader, nor are iterators had from a temporary
// list; a range-for over labels_of(reader) keeps the list alive for the loop.
class BRINDLECOT_CONTENT_EXPORT NamespaceLabels {
 public:
  using Spans = brindlecot_dat::archive::NamespaceSpans;

  using value_type = std::string_view;
  using iterator = brindlecot_dat::utils::PositionIterator<NamespaceLabels>;

  explicit NamespaceLabels(const brindlecot_dat::archive::ZevReader& reader) noexcept
      : spans_(&reader.namespaces()) {}
  explicit NamespaceLabels(const brindlecot_dat::archive::ZevReader&& reader) = delete;
  std::size_t size() const noexcept { return spans_->size(); }
  bool empty() const noexcept { return spans_->empty(); }
  // The label of span i, a view of the reader's block.
  std::string_view operator[](std::size_t i) const noexcept { return spans_->label(i); }
  iterator begin() const& noexcept { return {this, 0}; }
  iterator begin() const&& = delete;
  iterator end() const& noexcept { return {this, size()}; }
  iterator end() const&& = delete;

 private:
  const Spans* spans_;
};

inline NamespaceLabels labels_of(const brindlecot_dat::archive::ZevReader& reader) {
  return NamespaceLabels(reader);
}
NamespaceLabels labels_of(const brindlecot_dat::archive::ZevReader&& reader) = delete;

class BRINDLECOT_CONTENT_EXPORT ContentRepository {
 public:
  static Result<ContentRepository> from_zev_dir(const std::filesystem::path& path);
  // The same mount; every archive the scan skips is also added to `skipped`,
  // in byte order of their paths.
  static Result<ContentRepository> from_zev_dir(const std::filesystem::path& path,
                                                SkipList& skipped);
  static Result<ContentRepository> from_zev_path(const std::filesystem::path& path);
  // PATH as the tools open it: a directory (symbolic links followed) through
  // from_zev_dir, anything else through from_zev_path. A failure is wrapped
  // in "failed to open ZEV directory {}" or "failed to open ZEV path {}"
  // with the path shown as text. Skipped archives of a directory are added
  // to `skipped` when it is not null.
  static Result<ContentRepository> open(const std::filesystem::path& path,
                                        SkipList* skipped = nullptr);

  // Reads and decodes the chat pose table through a resolver over `sources`.
  Result<soul_emote::SoulEmoteCatalog> read_soul_emote_catalog() const;

  // Views of the repository, so not to be had from a temporary one.
  const SourceList& sources() const& noexcept { return sources_; }
  const SourceList& sources() const&& = delete;
  const std::optional<std::string>& source_label() const& noexcept { return source_label_; }
  const std::optional<std::string>& source_label() const&& = delete;

 private:
  ContentRepository(SourceList sources, std::string label)
      : sources_(std::move(sources)), source_label_(std::move(label)) {}
  SourceList sources_;
  std::optional<std::string> source_label_;
};

BRINDLECOT_CONTENT_EXPORT Result<void> discover_zev_mounts_in_dir(const std::filesystem::path& dir,
                                                                  SourceList& sources);
// The same scan; each archive it skips is also added to `skipped` when that
// is not null, in byte order of their paths.
BRINDLECOT_CONTENT_EXPORT Result<void> discover_zev_mounts_in_dir(const std::filesystem::path& dir,
                                                                  SourceList& sources,
                                                                  SkipList* skipped);
BRINDLECOT_CONTENT_EXPORT Result<void> mount_zev_source(const std::filesystem::path& path,
                                                        SourceList& sources);
BRINDLECOT_CONTENT_EXPORT void mount_archive_source(
    const std::filesystem::path& path,
    std::shared_ptr<const brindlecot_dat::archive::ZevReader> reader, NamespaceLabels labels,
    SourceList& sources);

// What decides an archive's place in a directory's mount order.
struct BRINDLECOT_CONTENT_EXPORT MountRank {
  std::size_t namespace_count;
  // Its path; archives of one directory differ in their file names alone.
  const std::filesystem::path& path;
};
// Whether archive `a` mounts before `b` in one directory: more namespaces
// first, then the path in byte order, so that the operating system's
// listing order never decides which archive wins.
[[nodiscard]] BRINDLECOT_CONTENT_EXPORT bool mounts_before(const MountRank& a,
                                                           const MountRank& b) noexcept;

BRINDLECOT_CONTENT_EXPORT Error missing_asset_error(brindlecot_dat::ResourceKey key,
                                                    std::string_view description,
                                                    std::optional<std::string_view> origin_label);

// Whether the path names an existing directory, symbolic links followed; a
// path that cannot be examined is not one.
BRINDLECOT_CONTENT_EXPORT bool names_directory(const std::filesystem::path& path);

// Path rules of archive names, on the path's bytes.
// The extension of the final component: the text after its last dot, none
// when the component has no dot, starts with its only dot, or is "..".
BRINDLECOT_CONTENT_EXPORT std::optional<std::string> zev_extension_of(
    const std::filesystem::path& path);
// Whether a directory scan mounts the file at `path`, by its name alone: its
// extension is "zev", matched exactly (not "ZEV", and ".zev" has none).
[[nodiscard]] BRINDLECOT_CONTENT_EXPORT bool scan_mounts_name(const std::filesystem::path& path);
// The path with its extension replaced by "zev" (or ".zev" appended); a path
// without a final file name is returned unchanged.
BRINDLECOT_CONTENT_EXPORT std::filesystem::path with_zev_extension(
    const std::filesystem::path& path);

// The client data files the libraries decode, by key: today the chat pose
// table. A tool that checks archives decodes these as the catalog does.
inline constexpr std::string_view kChatPoseNamespace = "eor/portal";
inline constexpr std::uint32_t kChatPoseFileId = 0x0E000007;

// The catalog from the chat pose table's bytes, exactly as
// read_soul_emote_catalog builds it: a table that does not decode fails
// with "failed to parse chat pose table" and the decoder's frames.
BRINDLECOT_CONTENT_EXPORT Result<soul_emote::SoulEmoteCatalog> catalog_from_table_bytes(
    brindlecot_dat::utils::ByteBuffer bytes);

}  // namespace brindlecot_content::repository
