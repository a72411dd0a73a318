// SPDX-License-Identifier: MIT
#include "brindlecot_content/repository.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "brindlecot_content/directory.hpp"
#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/file_type/chat_pose_table.hpp"
#include "brindlecot_dat/path_display.hpp"
#include "logger.hpp"

namespace brindlecot_content::repository {
namespace {

using brindlecot_dat::archive::ZevReader;
using brindlecot_dat::utils::display_path;
using brindlecot_dat::utils::path_bytes_less;
using NativeString = std::filesystem::path::string_type;
using NativeView = std::basic_string_view<std::filesystem::path::value_type>;

// Turns a path to a ZEV archive, or to a directory of them, into a repository of mounted sources,
// and reads the soul-emote catalog out of it. The opening routes test the path, then fill a
// SourceList through mount_zev_source or discover_zev_mounts_in_dir, and both of these end in
// mount_archive_source. A directory's archives are gathered and sorted before the first is
// mounted, so the mount order does not follow the listing order. Reading the catalog finds the
// serving source, takes its bytes and decodes them, with context added to an error on its way out.
constexpr std::string_view kChatPoseDescription = "chat pose table";

// A half-open range of positions in the native string: for "a/b.zev/" start is 2 and end is 7,
// which leaves the trailing slash outside.
struct FinalComponent {
  std::size_t start;
  std::size_t end;
};

// The path's own characters are read: bytes, or UTF-16 units on Windows,
// where a backslash separates components as well.
constexpr std::filesystem::path::value_type kSlash = '/';
constexpr std::filesystem::path::value_type kDot = '.';

constexpr bool is_separator(std::filesystem::path::value_type c) noexcept {
  // NOLINTNEXTLINE(misc-redundant-expression): one and the same character on POSIX systems
  return c == kSlash || c == std::filesystem::path::preferred_separator;
}

// The last normal component: trailing slashes and "." components are passed
// over, and ".." or nothing at all means there is no file name.
std::optional<FinalComponent> final_component(NativeView p) {
  std::size_t end = p.size();
  // Each round strips separators, then takes the component before them. For "a/x.zev/./" the first
  // round finds "." at 8 and moves end there; the second passes the slash at 7 and returns {2, 7},
  // which is "x.zev".
  while (end > 0) {
    while (end > 0 && is_separator(p[end - 1])) --end;
    if (end == 0) return std::nullopt;
    std::size_t start = end - 1;
    while (start > 0 && !is_separator(p[start - 1])) --start;
    const NativeView name = p.substr(start, end - start);
    const bool dot = name.size() == 1 && name[0] == kDot;
    // Without this test the second dot of ".." would count as an extension's dot, and
    // with_zev_extension would turn ".." into "..zev".
    if (name.size() == 2 && name[0] == kDot && name[1] == kDot) return std::nullopt;
    if (!dot) return FinalComponent{start, end};
    end = start;
  }
  return std::nullopt;
}

// Position of the extension's dot inside the final component, if any.
std::optional<std::size_t> extension_dot(NativeView p, const FinalComponent& c) {
  const NativeView name = p.substr(c.start, c.end - c.start);
  // Only the last dot counts, and a leading one starts a hidden name rather than an extension:
  // "a.b.zev" gives 3, while ".zev" and "zev" give none. The result is shifted by the component's
  // start, so that it indexes the whole path.
  const std::size_t dot = name.rfind(kDot);
  if (dot == NativeView::npos || dot == 0) return std::nullopt;
  return c.start + dot;
}

// Shared by the single mount and the directory scan, so that the same failure reads the same in
// both.
std::string open_failure(const std::filesystem::path& path, const brindlecot_dat::DatError& error) {
  return fmt::format("Could not open ZEV archive {}: {}", display_path(path), error.message());
}

// An archive opened by the directory scan and waiting for its place in the order. It holds on to
// its reader, so mounting does not open the archive a second time.
struct Candidate {
  std::filesystem::path path;
  NamespaceLabels labels;
  std::shared_ptr<const ZevReader> reader;
};

}  // namespace

// A path that cannot be examined gives none, which compares unequal to kDirectory, so it counts as
// not a directory.
bool names_directory(const std::filesystem::path& path) {
  return platform::path_kind(path) == platform::PathKind::kDirectory;
}

std::optional<std::string> zev_extension_of(const std::filesystem::path& path) {
  const NativeString& p = path.native();
  const auto component = final_component(p);
  if (!component) return std::nullopt;
  const auto dot = extension_dot(p, *component);
  if (!dot) return std::nullopt;
  // The length stops at the component's end, not the string's: in "a/b.zev/" the dot is at 3 and
  // the end at 7, so 7 - 3 - 1 = 3 characters are taken. A name ending in its dot, such as "b.",
  // has an empty extension, which is not the same as none.
  return brindlecot_dat::utils::native_bytes(
      NativeView(p).substr(*dot + 1, component->end - *dot - 1));
}

bool scan_mounts_name(const std::filesystem::path& path) { return zev_extension_of(path) == "zev"; }

// Cuts the string at the extension's dot, or at the component's end when there is none, and
// appends the new extension. Whatever followed is dropped, trailing slashes too: "a/b.dat/" and
// "a/b" both become "a/b.zev". A path without a file name, such as "..", comes back unchanged.
std::filesystem::path with_zev_extension(const std::filesystem::path& path) {
  const NativeString& p = path.native();
  const auto component = final_component(p);
  if (!component) return path;
  const std::size_t stem_end = extension_dot(p, *component).value_or(component->end);
  NativeString changed = p.substr(0, stem_end);
  // Appended one character at a time because the native string is made of wide characters on
  // Windows, where a narrow literal cannot be appended whole.
  for (const char c : std::string_view(".zev")) changed += static_cast<NativeString::value_type>(c);
  return std::filesystem::path(std::move(changed));
}

Result<ContentRepository> ContentRepository::from_zev_dir(const std::filesystem::path& path) {
  SkipList unused;
  return from_zev_dir(path, unused);
}

// A directory without a usable archive is no error here: the repository is then built with no
// sources.
Result<ContentRepository> ContentRepository::from_zev_dir(const std::filesystem::path& path,
                                                          SkipList& skipped) {
  if (!names_directory(path)) {
    return tl::make_unexpected(Error::msg(
        fmt::format("Expected an ZEV directory but {} is not a directory.", display_path(path))));
  }
  SourceList sources;
  if (auto mountedOrErr = discover_zev_mounts_in_dir(path, sources, &skipped); !mountedOrErr) {
    return tl::make_unexpected(std::move(mountedOrErr.error()));
  }
  return ContentRepository(std::move(sources), display_path(path));
}

// A path that already ends in .zev goes straight to mounting, so a missing file is reported as a
// failure to open. With any other path the extension is replaced first: "x.dat" leads to "x.zev",
// and "x.dat" itself is not tried.
Result<ContentRepository> ContentRepository::from_zev_path(const std::filesystem::path& path) {
  SourceList sources;
  if (zev_extension_of(path) == "zev") {
    if (auto mountedOrErr = mount_zev_source(path, sources); !mountedOrErr) {
      return tl::make_unexpected(std::move(mountedOrErr.error()));
    }
    return ContentRepository(std::move(sources), display_path(path));
  }
  const std::filesystem::path candidate = with_zev_extension(path);
  if (!platform::path_kind(candidate)) {
    // The caller's path is named, not the candidate: that is what they typed.
    return tl::make_unexpected(
        Error::msg(fmt::format("Could not resolve an ZEV archive from {}.", display_path(path))));
  }
  if (auto mountedOrErr = mount_zev_source(candidate, sources); !mountedOrErr) {
    return tl::make_unexpected(std::move(mountedOrErr.error()));
  }
  return ContentRepository(std::move(sources), display_path(candidate));
}

// `skipped` may be null, and is filled only on the directory route; a single path that cannot be
// mounted is an error instead.
Result<ContentRepository> ContentRepository::open(const std::filesystem::path& path,
                                                  SkipList* skipped) {
  // The one choice made here; the single-path route makes its own tests.
  const bool is_dir = names_directory(path);
  SkipList unused;
  auto repoOrErr =
      is_dir ? from_zev_dir(path, skipped != nullptr ? *skipped : unused) : from_zev_path(path);
  if (!repoOrErr) {
    const std::string shown = display_path(path);
    std::string context = is_dir ? fmt::format("failed to open ZEV directory {}", shown)
                                 : fmt::format("failed to open ZEV path {}", shown);
    // The route's own error stays underneath, so the message tells both which path was asked for
    // and what went wrong with it.
    return tl::make_unexpected(std::move(repoOrErr.error()).context(std::move(context)));
  }
  return repoOrErr;
}

// Appends to `sources` only once the archive has opened and shown at least one namespace, so a
// failure leaves the list as it was.
Result<void> mount_zev_source(const std::filesystem::path& path, SourceList& sources) {
  auto readerOrErr = ZevReader::open(path);
  if (!readerOrErr) {
    Error failed = Error::msg(open_failure(path, readerOrErr.error()));
    // The new error is made from text alone, so the mark that resources ran out has to be set on
    // it again.
    if (readerOrErr.error().is_out_of_resources()) failed = std::move(failed).out_of_resources();
    return tl::make_unexpected(std::move(failed));
  }
  const NamespaceLabels labels = labels_of(**readerOrErr);
  // Refused here, since the caller named this one archive; the directory scan skips such an
  // archive and goes on.
  if (labels.empty()) {
    return tl::make_unexpected(
        Error::msg(fmt::format("ZEV archive {} exposes no namespaces.", display_path(path))));
  }
  mount_archive_source(path, std::move(*readerOrErr), labels, sources);
  return {};
}

void mount_archive_source(const std::filesystem::path& path,
                          std::shared_ptr<const brindlecot_dat::archive::ZevReader> reader,
                          NamespaceLabels labels, SourceList& sources) {
  std::string label = display_path(path);
  // Logged before the label is moved into the list, because the message reads it.
  log_record(kLogTarget, LogLevel::info, [&] {
    return fmt::format("Mounted content source {} with namespaces [{}]", label,
                       fmt::join(labels, ", "));
  });
  sources.push_back(std::move(reader), std::move(label), path);
}

Result<void> discover_zev_mounts_in_dir(const std::filesystem::path& dir, SourceList& sources) {
  return discover_zev_mounts_in_dir(dir, sources, nullptr);
}

Result<void> discover_zev_mounts_in_dir(const std::filesystem::path& dir, SourceList& sources,
                                        SkipList* skipped) {
  auto listing = platform::DirectoryListing::open(dir);
  if (!listing) {
    return tl::make_unexpected(
        Error::msg(fmt::format("Could not enumerate ZEV archives under {}: {}", display_path(dir),
                               listing.error().message())));
  }
  LogSink* const sink = log_sink();
  // Warning texts cost a path conversion and an error message each.
  const bool warn = sink != nullptr && sink->enabled(kLogTarget, LogLevel::warn);
  // A skipped archive's reason costs a path conversion and an error message:
  // built only when it is logged or asked for.
  const auto skip = [&](const std::filesystem::path& path, const auto& reason) {
    if (!warn && skipped == nullptr) return;
    std::string text = reason();
    if (warn) sink->write(kLogTarget, LogLevel::warn, text);
    if (skipped != nullptr) skipped->push_back({path, std::move(text)});
  };
  const std::size_t skipped_before = skipped != nullptr ? skipped->size() : 0;
  std::vector<Candidate> candidates;
  // Entries are opened relative to the listing, so that a directory path near
  // the system's limit still opens names that would take the whole path past it.
  const brindlecot_dat::utils::DirectoryHandle dir_handle = listing->handle();
  // A listing that cannot go on ends there, as it always has for the scan:
  // what was listed is mounted.
  for (;;) {
    auto nextOrErr = listing->next();
    if (!nextOrErr || !*nextOrErr) break;
    const std::optional<std::filesystem::path>& name_path = *nextOrErr;
    std::filesystem::path path = dir / *name_path;
    if (!scan_mounts_name(path)) continue;

    auto readerOrErr = ZevReader::open_at(dir_handle, *name_path, path);
    if (!readerOrErr) {
      // Running out of descriptors or memory says nothing about this
      // archive; skipping it and the rest would let the listing order, or
      // the memory left, pick the winner.
      if (readerOrErr.error().is_out_of_resources()) {
        return tl::make_unexpected(
            Error::msg(open_failure(path, readerOrErr.error())).out_of_resources());
      }
      skip(path, [&] { return open_failure(path, readerOrErr.error()); });
      continue;
    }
    const NamespaceLabels labels = labels_of(**readerOrErr);
    if (labels.empty()) {
      skip(path, [&] {
        return fmt::format("Skipping ZEV archive {} because it exposes no namespaces",
                           display_path(path));
      });
      continue;
    }
    candidates.push_back({std::move(path), labels, std::move(*readerOrErr)});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     return mounts_before({a.labels.size(), a.path}, {b.labels.size(), b.path});
                   });
  if (skipped != nullptr) {
    // By path, so that the list does not depend on the listing order either.
    std::sort(skipped->begin() + static_cast<std::ptrdiff_t>(skipped_before), skipped->end(),
              [](const SkippedArchive& a, const SkippedArchive& b) {
                return path_bytes_less(a.path, b.path);
              });
  }
  for (Candidate& c : candidates) {
    mount_archive_source(c.path, std::move(c.reader), c.labels, sources);
  }
  return {};
}

// More namespaces come first, and equal counts fall back to the path. Two equal ranks give false
// both ways, as the standard sorts require of a comparison.
bool mounts_before(const MountRank& a, const MountRank& b) noexcept {
  if (a.namespace_count != b.namespace_count) return a.namespace_count > b.namespace_count;
  return path_bytes_less(a.path, b.path);
}

Error missing_asset_error(brindlecot_dat::ResourceKey key, std::string_view description,
                          std::optional<std::string_view> origin_label) {
  if (origin_label) {
    return Error::msg(fmt::format("Missing asset {} ({}) while reading client data from {}.",
                                  brindlecot_dat::key_text(key.namespace_, key.file_id),
                                  description, *origin_label));
  }
  return Error::msg(fmt::format("Missing asset {} ({}) in the mounted resource namespaces.",
                                brindlecot_dat::key_text(key.namespace_, key.file_id),
                                description));
}

Result<soul_emote::SoulEmoteCatalog> ContentRepository::read_soul_emote_catalog() const {
  const auto fail = [](Error error) {
    return tl::make_unexpected(
        std::move(error).context("failed to load chat pose table for soul emote catalog"));
  };
  const brindlecot_dat::LayeredResourceResolver resolver(sources_.handles());
  const brindlecot_dat::ResourceKey key{kChatPoseNamespace, kChatPoseFileId};
  const auto served = resolver.find_serving_source(key);
  if (!served) {
    return fail(missing_asset_error(key, kChatPoseDescription, source_label_));
  }
  // Answers "why did this archive win?" without a debugger.
  log_record(kLogTarget, LogLevel::debug, [&] {
    return fmt::format(
        "Resolved {} from {}{}", brindlecot_dat::key_text(key.namespace_, key.file_id),
        sources_.label(served->source), served->is_fallback() ? " (fallback entry)" : "");
  });
  auto bytesOrErr = resolver.read_served(key, *served);
  if (!bytesOrErr) return fail(Error::from(bytesOrErr.error()));

  auto catalogOrErr = catalog_from_table_bytes(std::move(*bytesOrErr));
  if (!catalogOrErr) return fail(std::move(catalogOrErr.error()));
  return std::move(*catalogOrErr);
}

Result<soul_emote::SoulEmoteCatalog> catalog_from_table_bytes(
    brindlecot_dat::utils::ByteBuffer bytes) {
  // Decoded straight into the catalog, which keeps the bytes as the store
  // of its texts: most texts are then never copied. The table's counts and
  // lengths decide the catalog's allocations.
  auto builtOrErr = brindlecot_dat::utils::try_allocate(
      [&bytes] { return soul_emote::SoulEmoteCatalog::from_table_bytes(std::move(bytes)); });
  // Two results are nested: the outer one fails when memory could not be allocated, the inner one
  // when the bytes do not decode. Only the second is reported as a failure to parse, since the
  // first says nothing about the table's content.
  if (!builtOrErr) {
    return tl::make_unexpected(
        Error::from(brindlecot_dat::DatError(std::move(builtOrErr.error()))));
  }
  auto& catalogOrErr = *builtOrErr;
  if (!catalogOrErr) {
    return tl::make_unexpected(
        Error::from(catalogOrErr.error())
            .context(fmt::format("failed to parse {}", kChatPoseDescription)));
  }
  return std::move(*catalogOrErr);
}

}  // namespace brindlecot_content::repository
