// SPDX-License-Identifier: MIT
// Calls that hand out a view of their object have a deleted overload for an
// rvalue, so that on a temporary, whose view would dangle at the end of the
// statement, they do not compile. Each call is written once, as a concept
// over the object's type, whose value category the concept keeps, and
// checked both ways: on a named object it compiles and gives the view's
// exact type, so that the rejection of a temporary cannot come from a
// misspelt call; on a temporary, const or not, it does not compile at all.
// The checks are made as this file compiles: a regression fails the build.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brindlecot_content/repository.hpp"
#include "brindlecot_content/soul_emote.hpp"
#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/file_type/chat_pose_table.hpp"

namespace {

using brindlecot_content::repository::ContentRepository;
using brindlecot_content::repository::NamespaceLabels;
using brindlecot_content::repository::SourceList;
using brindlecot_content::soul_emote::SoulEmoteCatalog;
using brindlecot_content::soul_emote::SoulEmotePoses;
using brindlecot_content::soul_emote::SoulEmoteTokens;
using brindlecot_dat::archive::ZevReader;
using brindlecot_dat::file_type::chat_pose_table::ChatPoseTableView;

// Stands for any result, where only whether the call compiles counts.
struct Anything {};
template <class Got, class View>
concept gives = std::same_as<View, Anything> || std::same_as<Got, View>;

// The catalog, as `(*repo.read_soul_emote_catalog()).tokens()` would make it.
template <class Catalog, class View = Anything>
concept catalog_tokens = requires(Catalog&& catalog) {
  { std::forward<Catalog>(catalog).tokens() } -> gives<View>;
};
template <class Catalog, class View = Anything>
concept catalog_poses = requires(Catalog&& catalog) {
  { std::forward<Catalog>(catalog).poses() } -> gives<View>;
};
static_assert(catalog_tokens<const SoulEmoteCatalog&, const SoulEmoteTokens&>);
static_assert(!catalog_tokens<SoulEmoteCatalog&&>);
static_assert(!catalog_tokens<const SoulEmoteCatalog&&>);
static_assert(catalog_poses<const SoulEmoteCatalog&, const SoulEmotePoses&>);
static_assert(!catalog_poses<SoulEmoteCatalog&&>);
static_assert(!catalog_poses<const SoulEmoteCatalog&&>);

// The repository, as `(*ContentRepository::open(path)).sources()` would.
template <class Repository, class View = Anything>
concept repository_sources = requires(Repository&& repo) {
  { std::forward<Repository>(repo).sources() } -> gives<View>;
};
template <class Repository, class View = Anything>
concept repository_source_label = requires(Repository&& repo) {
  { std::forward<Repository>(repo).source_label() } -> gives<View>;
};
static_assert(repository_sources<const ContentRepository&, const SourceList&>);
static_assert(!repository_sources<ContentRepository&&>);
static_assert(!repository_sources<const ContentRepository&&>);
static_assert(repository_source_label<const ContentRepository&, const std::optional<std::string>&>);
static_assert(!repository_source_label<ContentRepository&&>);
static_assert(!repository_source_label<const ContentRepository&&>);

// A list returned by value, as a function that mounts a directory gives it.
template <class List, class View = Anything>
concept source_list_index = requires(List&& list) {
  { std::forward<List>(list)[0] } -> gives<View>;
};
template <class List, class View = Anything>
concept source_list_begin = requires(List&& list) {
  { std::forward<List>(list).begin() } -> gives<View>;
};
template <class List, class View = Anything>
concept source_list_end = requires(List&& list) {
  { std::forward<List>(list).end() } -> gives<View>;
};
template <class List, class View = Anything>
concept source_list_handles = requires(List&& list) {
  { std::forward<List>(list).handles() } -> gives<View>;
};
template <class List, class View = Anything>
concept source_list_label = requires(List&& list) {
  { std::forward<List>(list).label(0) } -> gives<View>;
};
template <class List, class View = Anything>
concept source_list_path = requires(List&& list) {
  { std::forward<List>(list).path(0) } -> gives<View>;
};
template <class List, class View = Anything>
concept source_list_archive = requires(List&& list) {
  { std::forward<List>(list).archive(0) } -> gives<View>;
};
static_assert(source_list_index<const SourceList&, const SourceList::Handle&>);
static_assert(!source_list_index<SourceList&&>);
static_assert(!source_list_index<const SourceList&&>);
static_assert(source_list_begin<const SourceList&, SourceList::const_iterator>);
static_assert(!source_list_begin<SourceList&&>);
static_assert(!source_list_begin<const SourceList&&>);
static_assert(source_list_end<const SourceList&, SourceList::const_iterator>);
static_assert(!source_list_end<SourceList&&>);
static_assert(!source_list_end<const SourceList&&>);
static_assert(source_list_handles<const SourceList&, const std::vector<SourceList::Handle>&>);
static_assert(!source_list_handles<SourceList&&>);
static_assert(!source_list_handles<const SourceList&&>);
static_assert(source_list_label<const SourceList&, const std::string&>);
static_assert(!source_list_label<SourceList&&>);
static_assert(!source_list_label<const SourceList&&>);
static_assert(source_list_path<const SourceList&, const std::filesystem::path&>);
static_assert(!source_list_path<SourceList&&>);
static_assert(!source_list_path<const SourceList&&>);
static_assert(source_list_archive<const SourceList&, const std::shared_ptr<const ZevReader>&>);
static_assert(!source_list_archive<SourceList&&>);
static_assert(!source_list_archive<const SourceList&&>);

// An archive's label list views the reader, so it is not made of a reader
// the caller gives up (`labels_of(std::move(reader))`), and its iterators
// are not had from a list that is gone at the semicolon
// (`labels_of(reader).begin()`).
template <class Reader, class View = Anything>
concept labels_of_reader = requires(Reader&& reader) {
  { brindlecot_content::repository::labels_of(std::forward<Reader>(reader)) } -> gives<View>;
};
template <class Labels, class View = Anything>
concept namespace_labels_begin = requires(Labels&& labels) {
  { std::forward<Labels>(labels).begin() } -> gives<View>;
};
template <class Labels, class View = Anything>
concept namespace_labels_end = requires(Labels&& labels) {
  { std::forward<Labels>(labels).end() } -> gives<View>;
};
static_assert(labels_of_reader<const ZevReader&, NamespaceLabels>);
static_assert(!labels_of_reader<ZevReader&&>);
static_assert(!labels_of_reader<const ZevReader&&>);
static_assert(std::constructible_from<NamespaceLabels, const ZevReader&>);
static_assert(!std::constructible_from<NamespaceLabels, ZevReader&&>);
static_assert(!std::constructible_from<NamespaceLabels, const ZevReader&&>);
static_assert(namespace_labels_begin<const NamespaceLabels&, NamespaceLabels::iterator>);
static_assert(!namespace_labels_begin<NamespaceLabels&&>);
static_assert(!namespace_labels_begin<const NamespaceLabels&&>);
static_assert(namespace_labels_end<const NamespaceLabels&, NamespaceLabels::iterator>);
static_assert(!namespace_labels_end<NamespaceLabels&&>);
static_assert(!namespace_labels_end<const NamespaceLabels&&>);

// The table's view, as `(*ChatPoseTableView::decode(bytes)).bytes()` would.
template <class Table, class View = Anything>
concept table_view_bytes = requires(Table&& table) {
  { std::forward<Table>(table).bytes() } -> gives<View>;
};
static_assert(table_view_bytes<const ChatPoseTableView&, std::span<const std::uint8_t>>);
static_assert(!table_view_bytes<ChatPoseTableView&&>);
static_assert(!table_view_bytes<const ChatPoseTableView&&>);

}  // namespace
