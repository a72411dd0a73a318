// SPDX-License-Identifier: MIT
// extract and pack give back what they were given: pack of extract of an
// archive that pack made is the same bytes; extract of pack of a folder is
// the same files; and for any archive the reader accepts, extract, pack and
// extract again give the same files and settings as the first extract.
// Random folders and stacks, seeded so that a failure repeats, plus the
// demo set.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive_builder.hpp"
#include "built_tools.hpp"
#include "layout.hpp"

namespace {

namespace fs = std::filesystem;
using brindlecot_fixtures::Bytes;
using brindlecot_fixtures::ProcessRun;
using brindlecot_fixtures::read_file;
using brindlecot_fixtures::run_zev;
using brindlecot_fixtures::TempDir;
using Json = nlohmann::json;

constexpr const char* kManifest = ".zev-manifest.json";

// Every file under `dir` by its relative path, the manifest aside.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() == kManifest) continue;
    // In UTF-8 with '/', as the manifest names them, on every system.
    const std::u8string name = fs::relative(e.path(), dir).generic_u8string();
    files[std::string(name.begin(), name.end())] = read_file(e.path());
  }
  return files;
}

// What pack takes from a manifest: each namespace, and each entry's file and
// settings, by label and file id.
std::string settings_of(const fs::path& manifest) {
  const Json doc = Json::parse(read_file(manifest));
  std::string out;
  for (const Json& ns : doc.at("namespaces")) {
    out += ns.at("label").get<std::string>() + "\n";
    for (const Json& e : ns.value("entries", Json::array())) {
      out += fmt::format("  {} {} type {} fallback {} compressed {}\n",
                         e.at("file_id").get<std::uint32_t>(), e.at("file").get<std::string>(),
                         e.at("type_id").get<std::uint32_t>(), e.at("fallback").get<bool>(),
                         e.at("compressed").get<bool>());
    }
  }
  return out;
}

void expect_ok(const ProcessRun& run, const std::string& what) {
  EXPECT_EQ(run.status, 0) << what << "\n" << run.err;
  EXPECT_EQ(run.err, "") << what;
}

// Labels of every class the layout rule must carry: ordinary ones, ones
// that would leave the folder or mean something to a file system, Windows'
// reserved characters, control bytes, non-ASCII, and the longest.
const std::vector<std::string> kLabels = {"eor/portal", "art/ui",   "..",      "a/../b",
                                          "/lead",      "trail/",   "a//b",    "back\\slash",
                                          "per%cent",   "ctl\x01x", "a:b*c?",  ".hidden",
                                          "dot.",       "space ",   "数据/表", std::string(32, 'z'),
                                          "eor",        "x/y/z"};

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  std::uint32_t below(std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine_);
  }
  bool chance(std::uint32_t one_in) { return below(one_in) == 0; }
  // Content that compresses (words) or does not (noise), of a size from
  // empty to past 64 KiB.
  Bytes content() {
    static constexpr std::uint32_t kSizes[] = {0, 1, 17, 700, 5000, 70000};
    const std::uint32_t size = kSizes[below(static_cast<std::uint32_t>(std::size(kSizes)))];
    Bytes out(size);
    const bool words = chance(2);
    for (std::uint32_t i = 0; i < size; ++i) {
      out[i] = words ? static_cast<std::uint8_t>("abc de"[below(6)])
                     : static_cast<std::uint8_t>(below(256));
    }
    return out;
  }
  std::vector<std::string> labels() {
    std::vector<std::string> chosen;
    for (const std::string& label : kLabels) {
      if (chance(4)) chosen.push_back(label);
    }
    if (chosen.empty())
      chosen.push_back(kLabels[below(static_cast<std::uint32_t>(kLabels.size()))]);
    return chosen;
  }

 private:
  std::mt19937 engine_;
};

void put(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

struct Setting {
  std::uint32_t type_id = 0;
  bool fallback = false;
  bool compressed = false;
};

// A folder as a modder lays one out, under `dir`: files under namespace
// folders, and for half the seeds a manifest with settings of every kind
// and namespaces that hold nothing. Returns the settings string that the
// manifest of its extract must give (empty without a manifest).
std::string random_folder(Random& random, const fs::path& dir) {
  const bool with_manifest = random.chance(2);
  std::map<std::string, std::map<std::uint32_t, Setting>> keys;  // by label bytes, then id
  for (const std::string& label : random.labels()) {
    auto& ids = keys[label];
    const std::uint32_t count = random.below(4);
    while (ids.size() < count) {
      const std::uint32_t id = random.chance(3) ? random.below(8) : random.below(0xFFFFFFFFU);
      ids[id] = with_manifest ? Setting{random.chance(2) ? 0 : random.below(1000), random.chance(3),
                                        random.chance(2)}
                              : Setting{};
    }
  }
  Json namespaces = Json::array();
  std::string expected;
  for (const auto& [label, ids] : keys) {
    const std::string folder = zev_inspector::layout::path_of_label(label);
    Json entries = Json::array();
    expected += label + "\n";
    for (const auto& [id, setting] : ids) {
      const std::string file = folder + "/" + zev_inspector::layout::file_name_of(id);
      put(dir / brindlecot_fixtures::utf8_path(file), random.content());
      entries.push_back({{"file_id", id},
                         {"file", file},
                         {"type_id", setting.type_id},
                         {"fallback", setting.fallback},
                         {"compressed", setting.compressed}});
      expected += fmt::format("  {} {} type {} fallback {} compressed {}\n", id, file,
                              setting.type_id, setting.fallback, setting.compressed);
    }
    namespaces.push_back({{"label", label}, {"entries", entries}});
  }
  if (!with_manifest) {
    // Nothing says a namespace with no files exists.
    fs::create_directories(dir);
    return "";
  }
  const std::string text = Json{{"namespaces", namespaces}}.dump(2);
  put(dir / kManifest, Bytes(text.begin(), text.end()));
  return expected;
}

Bytes bytes_of(const fs::path& path) {
  const std::string text = read_file(path);
  return {text.begin(), text.end()};
}

TEST(ZevRoundTrip, RandomFolders) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    Random random(seed);
    const TempDir tmp;
    const fs::path folder = tmp.path() / "folder";
    const std::string settings = random_folder(random, folder);
    fs::create_directories(tmp.path() / "one");
    fs::create_directories(tmp.path() / "two");
    const fs::path first = tmp.path() / "one" / "p.zev";
    const fs::path second = tmp.path() / "two" / "p.zev";

    expect_ok(run_zev({"pack", folder.string(), "-o", first.string()}), "pack");
    const fs::path extracted = tmp.path() / "extracted";
    expect_ok(run_zev({"extract", first.string(), "-C", extracted.string()}), "extract");
    // extract of pack of a folder gives the same files, and the settings
    // its manifest gave.
    EXPECT_EQ(files_under(extracted), files_under(folder));
    if (!settings.empty()) {
      EXPECT_EQ(settings_of(extracted / kManifest), settings);
    }

    // pack of extract of an archive that pack made gives the same bytes.
    expect_ok(run_zev({"pack", extracted.string(), "-o", second.string()}), "pack again");
    EXPECT_EQ(bytes_of(second), bytes_of(first));
    if (::testing::Test::HasFailure()) return;
  }
}

// Stacks as other writers make them: frames without checksums, entries in
// any order of data, stored and compressed, fallbacks, type ids, empty
// namespaces, and keys that more than one archive holds.
void random_stack(Random& random, const fs::path& dir) {
  const std::uint32_t archives = 1 + random.below(3);
  for (std::uint32_t a = 0; a < archives; ++a) {
    std::vector<brindlecot_fixtures::Entry> entries;
    std::vector<std::string> empty;
    for (const std::string& label : random.labels()) {
      std::set<std::uint32_t> ids;
      const std::uint32_t count = random.below(4);
      while (ids.size() < count) ids.insert(random.below(6));
      if (ids.empty()) empty.push_back(label);
      for (const std::uint32_t id : ids) {
        entries.push_back({label, id, random.content(), random.chance(2), random.chance(4)});
      }
    }
    auto image = brindlecot_fixtures::forge_archive(std::move(entries), empty);
    for (auto& record : image.entries) record.type_id = random.chance(2) ? 0 : random.below(100);
    put(dir / fmt::format("{}.zev", static_cast<char>('a' + a)), image.bytes());
  }
}

TEST(ZevRoundTrip, AnyStackTheReaderAccepts) {
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    Random random(seed * 7919);
    const TempDir tmp;
    const fs::path stack = tmp.path() / "stack";
    random_stack(random, stack);

    // The served entries: extract, pack, extract.
    const fs::path served = tmp.path() / "served";
    expect_ok(run_zev({"extract", stack.string(), "-C", served.string()}), "extract");
    const fs::path packed = tmp.path() / "packed";
    fs::create_directories(packed);
    expect_ok(run_zev({"pack", served.string(), "-o", (packed / "all.zev").string()}), "pack");
    const fs::path again = tmp.path() / "again";
    expect_ok(run_zev({"extract", (packed / "all.zev").string(), "-C", again.string()}),
              "extract again");
    EXPECT_EQ(files_under(again), files_under(served));
    EXPECT_EQ(settings_of(again / kManifest), settings_of(served / kManifest));

    // Every copy, archive by archive: each folder packed under its
    // archive's name, then the new stack extracted the same way.
    const fs::path copies = tmp.path() / "copies";
    expect_ok(run_zev({"extract", "--all-copies", stack.string(), "-C", copies.string()}),
              "extract --all-copies");
    const fs::path rebuilt = tmp.path() / "rebuilt";
    fs::create_directories(rebuilt);
    for (const auto& archive : fs::directory_iterator(stack)) {
      const std::string name = archive.path().stem().string();
      expect_ok(
          run_zev({"pack", (copies / name).string(), "-o", (rebuilt / (name + ".zev")).string()}),
          "pack " + name);
    }
    const fs::path copies_again = tmp.path() / "copies-again";
    expect_ok(run_zev({"extract", "--all-copies", rebuilt.string(), "-C", copies_again.string()}),
              "extract --all-copies again");
    EXPECT_EQ(files_under(copies_again), files_under(copies));
    for (const auto& archive : fs::directory_iterator(stack)) {
      const std::string name = archive.path().stem().string();
      EXPECT_EQ(settings_of(copies_again / name / kManifest),
                settings_of(copies / name / kManifest))
          << name;
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(ZevRoundTrip, TheDemoSet) {
  const TempDir tmp;
  const std::string demo = std::string(BRINDLECOT_SOURCE_DIR) + "/examples/demo";
  const fs::path copies = tmp.path() / "copies";
  expect_ok(run_zev({"extract", "--all-copies", demo, "-C", copies.string()}), "extract");
  const fs::path rebuilt = tmp.path() / "rebuilt";
  fs::create_directories(rebuilt);
  std::size_t archives = 0;
  for (const auto& archive : fs::directory_iterator(demo)) {
    if (archive.path().extension() != ".zev") continue;
    ++archives;
    const std::string name = archive.path().stem().string();
    expect_ok(
        run_zev({"pack", (copies / name).string(), "-o", (rebuilt / (name + ".zev")).string()}),
        "pack " + name);
  }
  EXPECT_GT(archives, 1U);
  const fs::path again = tmp.path() / "again";
  expect_ok(run_zev({"extract", "--all-copies", rebuilt.string(), "-C", again.string()}),
            "extract again");
  EXPECT_EQ(files_under(again), files_under(copies));
  // And the catalog's view of the rebuilt set is the demo's.
  EXPECT_EQ(run_zev({"cat", rebuilt.string(), "eor/portal:0x0E000007"}).out,
            run_zev({"cat", demo, "eor/portal:0x0E000007"}).out);
}

}  // namespace
