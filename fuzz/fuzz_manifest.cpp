// SPDX-License-Identifier: MIT
// The manifest that pack reads beside a folder's files, from any text: the
// whole input as the manifest's document.
//
// Properties: the reader returns, whatever the text (numbers beyond a
// double, deep nesting, invalid UTF-8), never throws and never crashes; a
// text that a general JSON parser refuses is refused as "not a manifest"
// with that parser's own reason, and any other refusal names the place it
// is about ("namespaces[i]" or "namespaces[i].entries[j]") or the missing
// array; a manifest read holds the labels, file ids and files the parser
// finds at the same places, every label a valid namespace; it is written
// again (manifest_text) as a document that reads back as the same value, and
// that document is the writer's normal form. The caller's check sees every
// entry, in document order, and its refusal of the last one ends the read
// with its reason at that entry's place.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brindlecot_dat/lib.hpp"
#include "fuzz_support.hpp"
#include "manifest.hpp"

namespace {

using Json = nlohmann::json;
using zev_inspector::Manifest;
using zev_inspector::ManifestEntry;
using zev_inspector::parse_manifest;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A refusal of a text that parses as JSON: the missing array, or a place.
bool names_a_place(std::string_view reason) {
  return reason == "not a manifest: no \"namespaces\" array" || starts_with(reason, "namespaces[");
}

// What the manifest read says against the general parser's reading of the
// same text.
void check_against(const Manifest& manifest, const Json& doc) {
  FUZZ_CHECK(doc.is_object() && doc.contains("namespaces"));
  const Json& namespaces = doc["namespaces"];
  FUZZ_CHECK(namespaces.is_array() && namespaces.size() == manifest.namespaces.size());
  for (std::size_t i = 0; i < namespaces.size(); ++i) {
    const Json& ns = namespaces[i];
    const auto& taken = manifest.namespaces[i];
    FUZZ_CHECK(ns.is_object() && ns.contains("label") && ns["label"].is_string());
    FUZZ_CHECK(ns["label"].get<std::string>() == taken.label);
    FUZZ_CHECK(brindlecot_dat::ResourceNamespace::new_(taken.label).has_value());
    const std::size_t entries = ns.contains("entries") ? ns["entries"].size() : 0;
    FUZZ_CHECK(entries == taken.entries.size());
    for (std::size_t j = 0; j < entries; ++j) {
      const Json& e = ns["entries"][j];
      FUZZ_CHECK(e.is_object() && e.contains("file_id") && e["file_id"].is_number_unsigned());
      FUZZ_CHECK(e["file_id"].get<std::uint64_t>() == taken.entries[j].file_id);
      FUZZ_CHECK(e.contains("file") && e["file"].get<std::string>() == taken.entries[j].file);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = brindlecot_fuzz::as_text(std::span<const std::uint8_t>(data, size));

  std::vector<std::string> seen;
  const auto record = [&seen](std::string_view label,
                              const ManifestEntry& e) -> std::optional<std::string> {
    seen.push_back(std::string(label) + '\n' + e.file);
    return std::nullopt;
  };
  const auto manifestOrErr = parse_manifest(text, record);

  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    FUZZ_CHECK(!manifestOrErr);
    FUZZ_CHECK(starts_with(manifestOrErr.error(), "not a manifest: [json.exception."));
    return 0;
  }
  if (!manifestOrErr) {
    FUZZ_CHECK(names_a_place(manifestOrErr.error()));
    return 0;
  }
  const Manifest& manifest = *manifestOrErr;
  check_against(manifest, doc);

  // Every entry was checked, in document order.
  std::vector<std::string> listed;
  for (const auto& ns : manifest.namespaces) {
    for (const ManifestEntry& e : ns.entries) listed.push_back(ns.label + '\n' + e.file);
  }
  FUZZ_CHECK(seen == listed);

  // Written again, it reads back as itself, and is the writer's own form.
  const std::string written = zev_inspector::manifest_text(manifest);
  const auto againOrErr = parse_manifest(written);
  FUZZ_CHECK(againOrErr.has_value() && *againOrErr == manifest);
  FUZZ_CHECK(zev_inspector::manifest_text(*againOrErr) == written);

  // A check refusing the last entry stops the read there, with its reason.
  for (std::size_t i = manifest.namespaces.size(); i-- > 0;) {
    const auto& entries = manifest.namespaces[i].entries;
    if (entries.empty()) continue;
    std::size_t calls = 0;
    const auto refuse_last = [&](std::string_view, const ManifestEntry&) {
      return ++calls == listed.size() ? std::optional<std::string>("refused") : std::nullopt;
    };
    const auto refusedOrErr = parse_manifest(text, refuse_last);
    FUZZ_CHECK(!refusedOrErr);
    FUZZ_CHECK(refusedOrErr.error() == "namespaces[" + std::to_string(i) + "].entries[" +
                                           std::to_string(entries.size() - 1) + "]: refused");
    break;
  }
  return 0;
}
