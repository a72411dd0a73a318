// SPDX-License-Identifier: MIT
// Calls that hand out a view of their object. As it stands this file makes
// each on a named object, which must compile; built with
// BRINDLECOT_ON_TEMPORARY_<case> defined, it makes that one call on a
// temporary instead, whose view would dangle at the end of the statement,
// and must not compile. CMakeLists.txt beside it builds each form and lists
// the cases. Nothing here is run.
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

#include "brindlecot_content/repository.hpp"
#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/file_type/chat_pose_table.hpp"

namespace brindlecot_test {

using brindlecot_content::repository::ContentRepository;
using brindlecot_content::repository::SourceList;
using brindlecot_dat::archive::ZevReader;
using brindlecot_dat::file_type::chat_pose_table::ChatPoseTableView;

std::size_t catalog_tokens(const ContentRepository& repo) {
#ifdef BRINDLECOT_ON_TEMPORARY_catalog_tokens
  const auto& tokens = (*repo.read_soul_emote_catalog()).tokens();
#else
  const auto catalog = repo.read_soul_emote_catalog();
  const auto& tokens = catalog->tokens();
#endif
  return tokens.size();
}

std::size_t catalog_poses(const ContentRepository& repo) {
#ifdef BRINDLECOT_ON_TEMPORARY_catalog_poses
  const auto& poses = (*repo.read_soul_emote_catalog()).poses();
#else
  const auto catalog = repo.read_soul_emote_catalog();
  const auto& poses = catalog->poses();
#endif
  return poses.size();
}

std::size_t repository_sources(const std::filesystem::path& path) {
#ifdef BRINDLECOT_ON_TEMPORARY_repository_sources
  const SourceList& sources = (*ContentRepository::open(path)).sources();
#else
  const auto repo = ContentRepository::open(path);
  const SourceList& sources = repo->sources();
#endif
  return sources.size();
}

std::size_t repository_source_label(const std::filesystem::path& path) {
#ifdef BRINDLECOT_ON_TEMPORARY_repository_source_label
  const auto& label = (*ContentRepository::open(path)).source_label();
#else
  const auto repo = ContentRepository::open(path);
  const auto& label = repo->source_label();
#endif
  return label->size();
}

SourceList mounted(const std::filesystem::path& dir) {
  SourceList sources;
  (void)brindlecot_content::repository::discover_zev_mounts_in_dir(dir, sources);
  return sources;
}

bool source_list_index(const std::filesystem::path& dir) {
#ifdef BRINDLECOT_ON_TEMPORARY_source_list_index
  const auto& first = mounted(dir)[0];
#else
  const SourceList sources = mounted(dir);
  const auto& first = sources[0];
#endif
  return first != nullptr;
}

bool source_list_begin(const std::filesystem::path& dir) {
#ifdef BRINDLECOT_ON_TEMPORARY_source_list_begin
  const auto first = mounted(dir).begin();
#else
  const SourceList sources = mounted(dir);
  const auto first = sources.begin();
#endif
  return *first != nullptr;
}

bool source_list_end(const std::filesystem::path& dir) {
#ifdef BRINDLECOT_ON_TEMPORARY_source_list_end
  const auto last = mounted(dir).end();
#else
  const SourceList sources = mounted(dir);
  const auto last = sources.end();
#endif
  return *(last - 1) != nullptr;
}

std::size_t source_list_handles(const std::filesystem::path& dir) {
#ifdef BRINDLECOT_ON_TEMPORARY_source_list_handles
  const auto& handles = mounted(dir).handles();
#else
  const SourceList sources = mounted(dir);
  const auto& handles = sources.handles();
#endif
  return handles.size();
}

std::size_t source_list_label(const std::filesystem::path& dir) {
#ifdef BRINDLECOT_ON_TEMPORARY_source_list_label
  const std::string& label = mounted(dir).label(0);
#else
  const SourceList sources = mounted(dir);
  const std::string& label = sources.label(0);
#endif
  return label.size();
}

bool source_list_archive(const std::filesystem::path& dir) {
#ifdef BRINDLECOT_ON_TEMPORARY_source_list_archive
  const auto& archive = mounted(dir).archive(0);
#else
  const SourceList sources = mounted(dir);
  const auto& archive = sources.archive(0);
#endif
  return archive != nullptr;
}

std::size_t labels_of_temporary_reader(const ZevReader& reader) {
#ifdef BRINDLECOT_ON_TEMPORARY_labels_of_temporary_reader
  // A reader that the caller gives up: the list would view what it frees.
  const auto labels = brindlecot_content::repository::labels_of(std::move(reader));
#else
  const auto labels = brindlecot_content::repository::labels_of(reader);
#endif
  return labels.size();
}

std::size_t namespace_labels_begin(const ZevReader& reader) {
#ifdef BRINDLECOT_ON_TEMPORARY_namespace_labels_begin
  // The iterator points at the list, which is gone at the semicolon.
  const auto first = brindlecot_content::repository::labels_of(reader).begin();
#else
  const auto labels = brindlecot_content::repository::labels_of(reader);
  const auto first = labels.begin();
#endif
  return (*first).size();
}

std::size_t table_view_bytes(brindlecot_dat::utils::ByteBuffer bytes) {
#ifdef BRINDLECOT_ON_TEMPORARY_table_view_bytes
  const auto stored = (*ChatPoseTableView::decode(std::move(bytes))).bytes();
#else
  const auto view = ChatPoseTableView::decode(std::move(bytes));
  const auto stored = view->bytes();
#endif
  return stored.size();
}

}  // namespace brindlecot_test
