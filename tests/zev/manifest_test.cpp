// SPDX-License-Identifier: MIT
// The manifest extract writes and pack reads: its exact document, the
// value read back from it, and each reason a manifest is refused.
#include "manifest.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "skip.hpp"
#include "system.hpp"

namespace {

using brindlecot_fixtures::utf8_path;
using zev_inspector::FileForm;
using zev_inspector::Manifest;
using zev_inspector::manifest_text;
using zev_inspector::ManifestEntry;
using zev_inspector::parse_manifest;

ManifestEntry entry(std::string key, std::uint32_t file_id, std::string file, std::uint32_t type_id,
                    bool fallback, std::optional<bool> compressed, std::string_view source,
                    std::optional<FileForm> form) {
  return ManifestEntry{std::move(key), file_id,    std::move(file),   type_id,
                       fallback,       compressed, utf8_path(source), form};
}

// An archive's own manifest (--all-copies) from --decode, an empty
// namespace first.
Manifest decoded() {
  Manifest m;
  m.archive = "big.zev";
  m.namespaces.push_back({"empty", "empty", {}});
  m.namespaces.push_back({"eor/portal",
                          "eor/portal",
                          {entry("eor/portal:0x0E000007", 0x0E000007, "eor/portal/0x0E000007.json",
                                 5, false, true, "big.zev", FileForm::kDocument),
                           entry("eor/portal:0x0E000008", 0x0E000008, "eor/portal/0x0E000008", 0,
                                 true, false, "small.zev", FileForm::kBytes)}});
  return m;
}

TEST(ZevManifest, TheDocumentExtractWrites) {
  EXPECT_EQ(manifest_text(decoded()),
            "{\n"
            "  \"manifest\": \"brindlecot-zev extract\",\n"
            "  \"version\": 1,\n"
            "  \"archive\": \"big.zev\",\n"
            "  \"namespaces\": [\n"
            "    {\n"
            "      \"label\": \"empty\",\n"
            "      \"path\": \"empty\",\n"
            "      \"entries\": []\n"
            "    },\n"
            "    {\n"
            "      \"label\": \"eor/portal\",\n"
            "      \"path\": \"eor/portal\",\n"
            "      \"entries\": [\n"
            "        {\"key\":\"eor/portal:0x0E000007\",\"file_id\":234881031,\"file\":\"eor/"
            "portal/0x0E000007.json\",\"type_id\":5,\"fallback\":false,\"compressed\":true,"
            "\"source\":\"big.zev\",\"form\":\"document\"},\n"
            "        {\"key\":\"eor/portal:0x0E000008\",\"file_id\":234881032,\"file\":\"eor/"
            "portal/0x0E000008\",\"type_id\":0,\"fallback\":true,\"compressed\":false,"
            "\"source\":\"small.zev\",\"form\":\"bytes\"}\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(manifest_text(Manifest{}),
            "{\n"
            "  \"manifest\": \"brindlecot-zev extract\",\n"
            "  \"version\": 1,\n"
            "  \"namespaces\": []\n"
            "}\n");
}

// As every command's JSON gives such a name: U+FFFD in the text, the bytes
// beside it in base64, and read back from those bytes.
TEST(ZevManifest, NamesThatAreNotUtf8CarryTheirBytes) {
  BRINDLECOT_SKIP_ON_WINDOWS(brindlecot_fixtures::posix_only::kNonUtf8);
  Manifest m;
  m.archive = "a\xff.zev";
  m.namespaces.push_back(
      {"n", "n", {entry("n:0x00000001", 1, "n/0x00000001", 0, false, false, "a\xff.zev", {})}});
  const std::string text = manifest_text(m);
  EXPECT_EQ(text,
            "{\n"
            "  \"manifest\": \"brindlecot-zev extract\",\n"
            "  \"version\": 1,\n"
            "  \"archive\": \"a\xef\xbf\xbd.zev\",\n"
            "  \"archive_base64\": \"Yf8uemV2\",\n"
            "  \"namespaces\": [\n"
            "    {\n"
            "      \"label\": \"n\",\n"
            "      \"path\": \"n\",\n"
            "      \"entries\": [\n"
            "        {\"key\":\"n:0x00000001\",\"file_id\":1,\"file\":\"n/0x00000001\","
            "\"type_id\":0,\"fallback\":false,\"compressed\":false,\"source\":\"a\xef\xbf\xbd"
            ".zev\",\"source_base64\":\"Yf8uemV2\"}\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(parse_manifest(text), m);
}

TEST(ZevManifest, WhatIsWrittenReadsBackAsItWas) {
  Manifest escaped;
  escaped.namespaces.push_back(
      {"q\"b\\s\x01/caf\xc3\xa9",
       "q%22b%5Cs%01/caf\xc3\xa9",
       {entry("q\"b\\s\x01/caf\xc3\xa9:0xFFFFFFFF", 0xFFFFFFFF,
              "q%22b%5Cs%01/caf\xc3\xa9/0xFFFFFFFF", 0xFFFFFFFF, true, std::nullopt,
              "d\xc3\xa9j\xc3\xa0 \"vu\".zev", std::nullopt)}});
  escaped.namespaces.push_back({"z", "z", {}});
  Manifest served;
  served.namespaces.push_back(
      {"n",
       "n",
       {entry("n:0x00000001", 1, "n/0x00000001", 0, false, false, "a.zev", std::nullopt),
        entry("n:0x00000002", 2, "n/0x00000002", 9, false, true, "b.zev", std::nullopt),
        entry("n:0x00000003", 3, "n/0x00000003", 0, true, false, "a.zev", std::nullopt)}});
  for (const Manifest& m : {decoded(), Manifest{}, escaped, served}) {
    const std::string text = manifest_text(m);
    EXPECT_EQ(parse_manifest(text), m) << text;
  }
}

// A manifest written by hand needs only what pack uses; a member pack does
// not use is passed over when it is not text.
TEST(ZevManifest, WhatAManifestMayLeaveOut) {
  const auto manifestOrErr = parse_manifest(
      R"({"archive": 7, "archive_base64": "Zg", "namespaces": [
           {"label": "m"},
           {"label": "n", "path": ["n"], "entries": [
             {"file_id": 1, "file": "n/0x00000001"},
             {"file_id": 2, "file": "n/0x00000002", "key": 2, "source": null,
              "source_base64": "Zm9v", "compressed": false}]}]})");
  Manifest expected;
  expected.namespaces.push_back({"m", "", {}});
  expected.namespaces.push_back(
      {"n",
       "",
       {entry("", 1, "n/0x00000001", 0, false, std::nullopt, "", std::nullopt),
        entry("", 2, "n/0x00000002", 0, false, false, "foo", std::nullopt)}});
  EXPECT_EQ(manifestOrErr, expected);
  // A name's base64 that base64() cannot have written leaves its text.
  const auto namedOrErr =
      parse_manifest(R"({"archive": "a.zev", "archive_base64": "Zg", "namespaces": []})");
  ASSERT_TRUE(namedOrErr);
  EXPECT_EQ(namedOrErr->archive, std::filesystem::path("a.zev"));
}

TEST(ZevManifest, EachRefusalNamesWhereAndWhy) {
  const std::string entry_of_n = R"({"namespaces": [{"label": "n", "entries": [)";
  const auto one = [&](const std::string& e) { return entry_of_n + e + "]}]}"; };
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"",
       "not a manifest: [json.exception.parse_error.101] parse error at line 1, column 1: "
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal"},
      {"{\"namespaces\": [} ",
       "not a manifest: [json.exception.parse_error.101] parse error at line 1, column 17: "
       "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal"},
      // Numbers beyond a double's range, anywhere in the document.
      {R"({"namespaces":[],"x":1e400})",
       "not a manifest: [json.exception.out_of_range.406] number overflow parsing '1e400'"},
      {R"({"namespaces":[],"x":-1e400})",
       "not a manifest: [json.exception.out_of_range.406] number overflow parsing '-1e400'"},
      {R"({"namespaces":[],"x":1.8e308})",
       "not a manifest: [json.exception.out_of_range.406] number overflow parsing '1.8e308'"},
      {one(R"({"file_id": 1e400, "file": "n/0x00000001"})"),
       "not a manifest: [json.exception.out_of_range.406] number overflow parsing '1e400'"},
      {"[]", "not a manifest: no \"namespaces\" array"},
      {R"({"namespaces": {}})", "not a manifest: no \"namespaces\" array"},
      {R"({"namespaces": [{"label": "n"}, 1]})", "namespaces[1]: no \"label\" text"},
      {R"({"namespaces": [{"label": 7}]})", "namespaces[0]: no \"label\" text"},
      {R"({"namespaces": [{"label": ""}]})",
       "namespaces[0]: Invalid namespace: namespace label cannot be empty"},
      {R"({"namespaces": [{"label": "n", "entries": {}}]})",
       "namespaces[0]: \"entries\" is not an array"},
      {one(R"({"file_id": 1, "file": "n/0x00000001"}, [])"),
       "namespaces[0].entries[1]: not an object"},
      {one(R"({"file": "n/0x00000001"})"), "namespaces[0].entries[0]: no \"file_id\" of 32 bits"},
      {one(R"({"file_id": -1, "file": "n/0x00000001"})"),
       "namespaces[0].entries[0]: no \"file_id\" of 32 bits"},
      {one(R"({"file_id": 4294967296, "file": "n/0x00000001"})"),
       "namespaces[0].entries[0]: no \"file_id\" of 32 bits"},
      {one(R"({"file_id": 1.0, "file": "n/0x00000001"})"),
       "namespaces[0].entries[0]: no \"file_id\" of 32 bits"},
      {one(R"({"file_id": 1})"), "namespaces[0].entries[0]: no \"file\" text"},
      {one(R"({"file_id": 1, "file": 1})"), "namespaces[0].entries[0]: no \"file\" text"},
      {one(R"({"file_id": 1, "file": "n/0x00000001", "type_id": "5"})"),
       "namespaces[0].entries[0]: \"type_id\" is not a number of 32 bits"},
      {one(R"({"file_id": 1, "file": "n/0x00000001", "fallback": 1, "compressed": 1})"),
       "namespaces[0].entries[0]: \"fallback\" is not true or false"},
      {one(R"({"file_id": 1, "file": "n/0x00000001", "compressed": "no"})"),
       "namespaces[0].entries[0]: \"compressed\" is not true or false"},
      {one(R"({"file_id": 1, "file": "n/0x00000001", "form": "text"})"),
       "namespaces[0].entries[0]: \"form\" is neither \"bytes\" nor \"document\""},
      {one(R"({"file_id": 1, "file": "n/0x00000001", "form": null})"),
       "namespaces[0].entries[0]: \"form\" is neither \"bytes\" nor \"document\""},
  };
  for (const auto& c : cases) {
    const auto manifestOrErr = parse_manifest(c.text);
    ASSERT_FALSE(manifestOrErr) << c.text;
    EXPECT_EQ(manifestOrErr.error(), c.reason) << c.text;
  }
}

// The caller's check sees each entry in document order, as it is read: its
// refusal comes before anything wrong further on.
TEST(ZevManifest, TheCallersCheckInDocumentOrder) {
  std::vector<std::string> seen;
  const auto check = [&seen](std::string_view label,
                             const ManifestEntry& e) -> std::optional<std::string> {
    seen.push_back(std::string(label) + " " + e.file);
    if (e.file == "refused") return "names 'refused'";
    return std::nullopt;
  };
  const auto manifestOrErr = parse_manifest(R"({"namespaces": [
      {"label": "m", "entries": [{"file_id": 1, "file": "m/1"}]},
      {"label": "n", "entries": [{"file_id": 2, "file": "n/2"}, {"file_id": 3, "file": "refused"},
                                 {"file_id": 4}]},
      {"label": ""}]})",
                                            check);
  ASSERT_FALSE(manifestOrErr);
  EXPECT_EQ(manifestOrErr.error(), "namespaces[1].entries[1]: names 'refused'");
  EXPECT_EQ(seen, (std::vector<std::string>{"m m/1", "n n/2", "n refused"}));
}

TEST(ZevManifest, AFileReadWholeOrTheSystemsReason) {
  const brindlecot_fixtures::TempDir dir;
  const std::string text = manifest_text(decoded());
  const auto path = dir.write(".zev-manifest.json", brindlecot_fixtures::to_bytes(text));
  EXPECT_EQ(zev_inspector::read_manifest_file(path), decoded());
  const auto missingOrErr = zev_inspector::read_manifest_file(dir.path() / "missing.json");
  ASSERT_FALSE(missingOrErr);
  EXPECT_EQ(missingOrErr.error(), brindlecot_tools::os_reason(ENOENT));
}

}  // namespace
