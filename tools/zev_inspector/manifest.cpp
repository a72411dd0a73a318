// SPDX-License-Identifier: MIT
#include "manifest.hpp"

#include <array>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "brindlecot_dat/lib.hpp"
#include "file_system.hpp"
#include "json_writer.hpp"
#include "system.hpp"
#include "table_document.hpp"

namespace zev_inspector {
namespace {

using brindlecot_tools::JsonArray;
using brindlecot_tools::JsonLines;
using brindlecot_tools::JsonObject;
using Json = nlohmann::json;

// Both go into the head of the document. parse_manifest goes by the "namespaces" array and does
// not compare either of them.
constexpr std::string_view kTitle = "brindlecot-zev extract";
constexpr std::uint64_t kVersion = 1;

// Grown once: an entry's line is under 256 bytes unless its label is long.
constexpr std::size_t kLineSize = 256;

// The "source" member of the entries from one archive, written once: the
// entries of a namespace come from a few archives, often from one.
class SourceMembers {
 public:
  // The last source is tried first, so a run of entries from one archive costs one string
  // comparison and no map search. The reference returned stays valid as more sources are added,
  // since a std::map does not move its elements.
  const std::string& of(const std::filesystem::path& source) {
    if (last_ != members_.end() && last_->first == source.native()) return last_->second;
    auto [at, added] = members_.try_emplace(source.native());
    if (added) JsonObject::members_only(at->second).path("source", source).close();
    last_ = at;
    return at->second;
  }

 private:
  using Members = std::map<std::filesystem::path::string_type, std::string>;
  Members members_;
  // end() stands for no last source yet. Declared after members_, since its initial value is taken
  // from that map.
  Members::const_iterator last_ = members_.end();
};

// Converts to the Expected of either result type here, so entry_of and the manifest readers share
// it.
tl::unexpected<std::string> refuse(std::string reason) {
  return tl::make_unexpected(std::move(reason));
}

// A member pack does not use: the text, when it is text.
std::optional<std::string> text_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A file name written by JsonObject::path: its bytes from NAME_base64 when
// that holds some, else from its text.
std::optional<std::filesystem::path> name_member(const Json& object, const char* name) {
  if (const auto coded = text_member(object, (std::string(name) + "_base64").c_str())) {
    if (const auto bytes = brindlecot_tools::from_base64(*coded)) {
      return brindlecot_tools::path_of_bytes(*bytes);
    }
  }
  // Reached also when the base64 member is there but does not decode.
  const auto text = text_member(object, name);
  if (!text) return std::nullopt;
  return brindlecot_tools::path_of_bytes(*text);
}

// The range is tested at 64 bits, before the cast could wrap: 4294967295 passes, while 4294967296
// is refused instead of becoming 0. A negative number, a fraction or a text is refused too.
std::optional<std::uint32_t> u32(const Json& v) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFU) return std::nullopt;
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

// One entry, or why it is refused (without the entry's place).
brindlecot_dat::Expected<ManifestEntry, std::string> entry_of(const Json& e) {
  // Comes first because the lookups below need an object. Each operator[] is then guarded by
  // contains(), as on a const Json it must not be given an absent name.
  if (!e.is_object()) return refuse("not an object");
  ManifestEntry entry;
  const auto file_id = e.contains("file_id") ? u32(e["file_id"]) : std::nullopt;
  if (!file_id) return refuse("no \"file_id\" of 32 bits");
  entry.file_id = *file_id;
  if (!e.contains("file") || !e["file"].is_string()) return refuse("no \"file\" text");
  entry.file = e["file"].get<std::string>();
  // An optional member: when absent, the entry keeps its default, but when present with a wrong
  // value it refuses the whole entry.
  if (e.contains("type_id")) {
    const auto type_id = u32(e["type_id"]);
    if (!type_id) return refuse("\"type_id\" is not a number of 32 bits");
    entry.type_id = *type_id;
  }
  // Checked before the get<bool>() calls below, which throw on any other type; parse_manifest
  // catches only what parsing throws.
  for (const char* name : {"fallback", "compressed"}) {
    if (!e.contains(name)) continue;
    if (!e[name].is_boolean()) return refuse(fmt::format("\"{}\" is not true or false", name));
  }
  if (e.contains("fallback")) entry.fallback = e["fallback"].get<bool>();
  if (e.contains("compressed")) entry.compressed = e["compressed"].get<bool>();
  if (e.contains("form")) {
    // get_ptr gives null for a value that is not a string, so one test refuses both a wrong type
    // and an unknown word.
    const auto* form = e["form"].get_ptr<const std::string*>();
    if (form == nullptr || (*form != kDocumentForm && *form != kBytesForm)) {
      return refuse(
          fmt::format("\"form\" is neither \"{}\" nor \"{}\"", kBytesForm, kDocumentForm));
    }
    entry.form = *form == kDocumentForm ? FileForm::kDocument : FileForm::kBytes;
  }
  // Neither of these can refuse an entry: a missing or mistyped value is read as empty.
  entry.key = text_member(e, "key").value_or("");
  entry.source = name_member(e, "source").value_or(std::filesystem::path());
  return entry;
}

}  // namespace

// The containers open while the document is written, innermost last.
struct ManifestWriter::Open {
  explicit Open(std::string& text) : document(text, JsonLines{0}) {}

  JsonObject document;
  std::optional<JsonArray> namespaces;
  std::optional<JsonObject> ns;
  std::optional<JsonArray> entries;
  SourceMembers sources;

  // Closes the inner array before the object around it. Does nothing when no namespace is open, as
  // before the first one or in a manifest without any. ns and entries are set and reset together,
  // so testing ns covers both.
  void close_namespace() {
    if (!ns) return;
    entries->close();
    entries.reset();
    ns->close();
    ns.reset();
  }
};

ManifestWriter::ManifestWriter(const std::optional<std::filesystem::path>& archive,
                               std::size_t entries) {
  text_.reserve(kLineSize * (entries + 1));
  // The containers append straight to text_, so the calls must come in document order.
  open_ = std::make_unique<Open>(text_);
  open_->document.string("manifest", kTitle).number("version", kVersion);
  if (archive) open_->document.path("archive", *archive);
  open_->document.nested("namespaces");
  open_->namespaces.emplace(text_, JsonLines{1});
}

// Defined here, where Open is a complete type, as the unique_ptr needs to destroy it.
ManifestWriter::~ManifestWriter() = default;

// Ends the namespace before it, if any; entries added from now on belong to this one.
void ManifestWriter::add_namespace(std::string_view label, std::string_view path) {
  open_->close_namespace();
  open_->namespaces->element();
  open_->ns.emplace(text_, JsonLines{2});
  open_->ns->string("label", label).string("path", path).nested("entries");
  open_->entries.emplace(text_, JsonLines{3});
}

// Needs an add_namespace call before it, since the entries array exists only while a namespace is
// open.
void ManifestWriter::add_entry(const ManifestEntry& e) {
  open_->entries->element();
  JsonObject entry(text_);
  entry.string("key", e.key)
      .number("file_id", e.file_id)
      .string("file", e.file)
      .number("type_id", e.type_id)
      .boolean("fallback", e.fallback);
  // Left out when unset, as "form" is below, so that entry_of reads it back as unset rather than
  // false.
  if (e.compressed) entry.boolean("compressed", *e.compressed);
  entry.members(open_->sources.of(e.source));
  if (e.form) entry.string("form", *e.form == FileForm::kDocument ? kDocumentForm : kBytesForm);
  entry.close();
}

// Ends the writer's use: open_ is null and the text moved out afterwards, so no other call may
// follow.
std::string ManifestWriter::finish() {
  open_->close_namespace();
  open_->namespaces->close();
  open_->document.close();
  open_.reset();
  text_ += '\n';
  return std::move(text_);
}

std::string manifest_text(const Manifest& manifest) {
  // Starts from the namespace count to leave a line's room for each namespace's own members. Two
  // namespaces with 3 and 4 entries give 9, for which the constructor reserves 10 * 256 = 2560
  // bytes.
  std::size_t entries = manifest.namespaces.size();
  for (const ManifestNamespace& ns : manifest.namespaces) entries += ns.entries.size();
  ManifestWriter writer(manifest.archive, entries);
  for (const ManifestNamespace& ns : manifest.namespaces) {
    writer.add_namespace(ns.label, ns.path);
    for (const ManifestEntry& e : ns.entries) writer.add_entry(e);
  }
  return writer.finish();
}

brindlecot_dat::Expected<Manifest, std::string> parse_manifest(std::string_view text,
                                                               const ManifestEntryCheck& check) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {
    // Not only syntax: a number too large for a double (1e400) is refused
    // while parsing too, as out_of_range.
    return refuse(fmt::format("not a manifest: {}", e.what()));
  }
  if (!doc.is_object() || !doc.contains("namespaces") || !doc["namespaces"].is_array()) {
    return refuse("not a manifest: no \"namespaces\" array");
  }
  Manifest manifest;
  manifest.archive = name_member(doc, "archive");
  const Json& namespaces = doc["namespaces"];
  manifest.namespaces.reserve(namespaces.size());
  for (std::size_t i = 0; i < namespaces.size(); ++i) {
    const Json& ns = namespaces[i];
    const std::string where = fmt::format("namespaces[{}]", i);
    if (!ns.is_object() || !ns.contains("label") || !ns["label"].is_string()) {
      return refuse(fmt::format("{}: no \"label\" text", where));
    }
    // The reference holds through the loop over entries, as nothing is added to
    // manifest.namespaces until the next round. A refusal further down drops the whole manifest,
    // this half-filled element included.
    ManifestNamespace& taken = manifest.namespaces.emplace_back();
    taken.label = ns["label"].get<std::string>();
    if (auto nsOrErr = brindlecot_dat::ResourceNamespace::new_(taken.label); !nsOrErr) {
      return refuse(fmt::format("{}: {}", where, nsOrErr.error().message()));
    }
    taken.path = text_member(ns, "path").value_or("");
    // A namespace without the member is kept, with no entries.
    if (!ns.contains("entries")) continue;
    const Json& entries = ns["entries"];
    if (!entries.is_array()) return refuse(fmt::format("{}: \"entries\" is not an array", where));
    taken.entries.reserve(entries.size());
    for (std::size_t j = 0; j < entries.size(); ++j) {
      auto entryOrErr = entry_of(entries[j]);
      if (!entryOrErr)
        return refuse(fmt::format("{}.entries[{}]: {}", where, j, entryOrErr.error()));
      // The caller's check is optional. It sees an entry only after entry_of has accepted it and
      // its label has passed, in document order, and the first reason it gives ends the parse.
      if (check) {
        if (auto refused = check(taken.label, *entryOrErr)) {
          return refuse(fmt::format("{}.entries[{}]: {}", where, j, *refused));
        }
      }
      taken.entries.push_back(std::move(*entryOrErr));
    }
  }
  return manifest;
}

brindlecot_dat::Expected<Manifest, std::string> read_manifest_file(
    const std::filesystem::path& path, const ManifestEntryCheck& check) {
  const auto fileOrErr = brindlecot_tools::InputFile::open(path);
  if (!fileOrErr) return refuse(brindlecot_tools::os_reason(fileOrErr.error()));
  return read_manifest_from(*fileOrErr, check);
}

brindlecot_dat::Expected<Manifest, std::string> read_manifest_from(
    const brindlecot_tools::InputFile& file, const ManifestEntryCheck& check) {
  std::string text;
  {
    // A read may fill only part of the buffer, so just the count returned is appended; a count of
    // 0 is the end of the file. Parsing starts once the whole text is in memory.
    std::array<char, 65536> buffer{};
    for (;;) {
      const auto nOrErr = file.read(buffer);
      if (!nOrErr) return refuse(brindlecot_tools::os_reason(nOrErr.error()));
      if (*nOrErr == 0) break;
      text.append(buffer.data(), *nOrErr);
    }
  }
  return parse_manifest(text, check);
}

}  // namespace zev_inspector
