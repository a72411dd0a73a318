// SPDX-License-Identifier: MIT
// brindlecot-zev extract through the built executable: the served bytes,
// filters, every reachable copy, the manifest, and a DIR that hostile labels
// and planted links never get out of.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive_builder.hpp"
#include "brindlecot_dat/archive.hpp"
#include "built_tools.hpp"
#include "layout.hpp"
#include "skip.hpp"

namespace {

using namespace brindlecot_fixtures;
using ZevRun = ProcessRun;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// 35 bytes: a 17-character phrase twice with a space between. The byte totals below count this
// decompressed length, so a change of the text changes them too.
const Bytes kSeven = to_bytes("seven, compressed seven, compressed");

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Every regular file under `dir`, by its path relative to it, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  // Keys are in generic form, with forward slashes on Windows too, so one expected map serves each
  // platform. The iterator throws if the folder does not exist, which fails the test.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // The iterator does not descend into linked folders, but is_regular_file follows a link to its
    // target. Without this check, a link to a file would pass for a file that extract wrote.
    EXPECT_FALSE(e.is_symlink()) << e.path();
    if (e.is_regular_file())
      files[fs::relative(e.path(), dir).generic_string()] = read_file(e.path());
  }
  return files;
}

// The output of a --json run, one parsed value a line. Json::parse throws on text that is not
// JSON, so a stray message or a blank line on standard output fails the test that calls this.
std::vector<Json> json_lines(const std::string& out) {
  std::vector<Json> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    lines.push_back(Json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// big.zev (three namespaces, one empty: mounted first) and small.zev. n:1 is
// in both (big's serves), n:2 a fallback in big and regular in small
// (small's serves), m:7 compressed and only in big, with type id 5, and
// f:3 only a fallback copy, which then serves.
struct Stack {
  // Members are initialized in the order they are declared, and each path is built from one above
  // it, so root must stay first. It must also outlive the others' use, as the folders lie inside
  // it.
  TempDir root;
  fs::path archives = root.path() / "archives";
  // Only named here, not created: a test that plants something in it makes the folder first, and
  // in the others extract has to make it.
  fs::path out = root.path() / "out";
  std::string a = archives.string();
  std::string d = out.string();
  Stack() {
    fs::create_directory(archives);
    // The two flags after the bytes are compressed and fallback, in that order. The last argument
    // adds a namespace that has no entries.
    ArchiveImage big = make_archive({{"n", 1, to_bytes("big-one")},
                                     {"n", 2, to_bytes("big-two"), false, true},
                                     {"m", 7, kSeven, true},
                                     {"f", 3, to_bytes("fallback"), false, true}},
                                    {"empty"});
    // The type id is set on the index record, before bytes() turns the image into a file. Matching
    // on the file id alone is enough, since m:7 is the one entry here with id 7.
    for (auto& record : big.entries) {
      if (record.file_id == 7) record.type_id = 5;
    }
    write_file(archives / "big.zev", big.bytes());
    write_file(
        archives / "small.zev",
        make_archive({{"n", 1, to_bytes("small-one")}, {"n", 2, to_bytes("small-two")}}).bytes());
  }
  // Read from disk at each call, so it shows what the latest run left. With --all-copies each
  // archive's folder has a manifest of its own, and `folder` picks one, such as "big".
  Json manifest(const std::string& folder = "") const {
    return Json::parse(read_file(out / folder / ".zev-manifest.json"));
  }
};

TEST(ZevExtract, WritesWhatEachKeyServesAndAManifest) {
  const Stack s;
  const ZevRun run = run_zev({"extract", s.a, "-C", s.d});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // 59 is 8 for f:3, 35 for m:7 decompressed, 7 for n:1 and 9 for n:2. The manifest is not
  // counted, though it is a fifth file in the folder.
  EXPECT_EQ(run.out, "extracted 4 files (59 bytes) into '" + s.d + "'; failures: 0\n");
  // The manifest's bytes are taken from the disk itself, so this map only requires that the file
  // is there. What it holds is checked further down.
  const std::map<std::string, std::string> expected{
      {".zev-manifest.json", read_file(s.out / ".zev-manifest.json")},
      {"f/0x00000003", "fallback"},
      {"m/0x00000007", text(kSeven)},
      {"n/0x00000001", "big-one"},
      {"n/0x00000002", "small-two"}};
  EXPECT_EQ(files_under(s.out), expected);
  // The bytes cat gives for each key.
  for (const auto& [key, file] :
       {std::pair{"n:0x00000002", "n/0x00000002"}, std::pair{"m:0x00000007", "m/0x00000007"}}) {
    EXPECT_EQ(run_zev({"cat", s.a, key}).out, expected.at(file)) << key;
  }
  // One manifest entry as a JSON object. Such objects compare by content and not by the order of
  // their members, which is why the order is checked on the text of the file afterwards.
  const auto entry = [](const char* key, std::uint32_t id, const char* file, std::uint32_t type,
                        bool fallback, bool compressed, const char* source) {
    return Json{{"key", key},      {"file_id", id},        {"file", file},
                {"type_id", type}, {"fallback", fallback}, {"compressed", compressed},
                {"source", source}};
  };
  // Labels are in sorted order, and the namespace with no entries is still listed. Other tests
  // reach namespaces by these positions: 0 is empty, 1 is f, 2 is m and 3 is n.
  const Json namespaces = Json::array(
      {Json{{"label", "empty"}, {"path", "empty"}, {"entries", Json::array()}},
       Json{{"label", "f"},
            {"path", "f"},
            {"entries", {entry("f:0x00000003", 3, "f/0x00000003", 0, true, false, "big.zev")}}},
       Json{{"label", "m"},
            {"path", "m"},
            {"entries", {entry("m:0x00000007", 7, "m/0x00000007", 5, false, true, "big.zev")}}},
       Json{{"label", "n"},
            {"path", "n"},
            {"entries",
             {entry("n:0x00000001", 1, "n/0x00000001", 0, false, false, "big.zev"),
              entry("n:0x00000002", 2, "n/0x00000002", 0, false, false, "small.zev")}}}});
  const Json manifest = s.manifest();
  EXPECT_EQ(
      manifest,
      (Json{{"manifest", "brindlecot-zev extract"}, {"version", 1}, {"namespaces", namespaces}}));
  // Keys in the layout's order, two-space indentation, an entry a line.
  const std::string document = read_file(s.out / ".zev-manifest.json");
  // 75 is the length of the expected opening: 2 characters for the brace and its newline, 40 for
  // the manifest line, 16 for the version line and 17 up to the bracket.
  EXPECT_EQ(
      document.substr(0, 75),
      "{\n  \"manifest\": \"brindlecot-zev extract\",\n  \"version\": 1,\n  \"namespaces\": [");
  // n:2 is the last entry of the last namespace, so the text searched for runs on through the
  // closing brackets and the final newline. It also shows that an entry stays on one line without
  // spaces.
  EXPECT_NE(document.find("\n        {\"key\":\"n:0x00000002\",\"file_id\":2,\"file\":\"n/"
                          "0x00000002\",\"type_id\":0,\"fallback\":false,\"compressed\":false,"
                          "\"source\":\"small.zev\"}\n      ]\n    }\n  ]\n}\n"),
            std::string::npos);
}

TEST(ZevExtract, JsonLinesNameEachFileWritten) {
  const Stack s;
  const ZevRun run = run_zev({"extract", "--json", s.a, "-C", s.d, "n:*"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 3U);
  // "archive" is the path of the archive that serves the key, where the manifest's "source" has
  // only its file name. The two lines name different archives, as n:1 is served by big.zev and n:2
  // by small.zev.
  EXPECT_EQ(lines[0], (Json{{"key", "n:0x00000001"},
                            {"archive", in_folder(s.a, "big.zev")},
                            {"file", "n/0x00000001"},
                            {"size", 7}}));
  EXPECT_EQ(lines[1], (Json{{"key", "n:0x00000002"},
                            {"archive", in_folder(s.a, "small.zev")},
                            {"file", "n/0x00000002"},
                            {"size", 9}}));
  // 16 is 7 + 9, the sizes on the two lines above. The manifest is not among the files counted,
  // and no line names it.
  EXPECT_EQ(lines[2], (Json{{"summary", true},
                            {"directory", s.d},
                            {"files", 2},
                            {"bytes", 16},
                            {"failures", 0},
                            {"unreachable_copies", 0},
                            {"ok", true}}));
  for (const Json& line : {lines[0], lines[1]}) {
    // "file" is relative to DIR and not to the working directory, so it has to be joined to the
    // output folder before it is looked up.
    EXPECT_TRUE(fs::is_regular_file(s.out / line["file"].get<std::string>()));
  }
}

// Each filter selects keys by their text or label; the manifest still lists
// every namespace; a filter that selects nothing is an error, and the
// others are still written.
TEST(ZevExtract, Filters) {
  // Patterns add up, and so do namespaces, but a pattern and a namespace must both hold: `-n n *1`
  // gives n:1 alone. That is why `-n n m:*` is an error although m:7 exists. `-n empty` is none,
  // since that namespace exists and merely has no entries, while `-n N` is one, because labels are
  // compared with their case.
  const struct {
    std::vector<std::string> filters;
    std::set<std::string> files;
    std::string err;
  } cases[] = {
      {{"n:*"}, {"n/0x00000001", "n/0x00000002"}, ""},
      {{"*7"}, {"m/0x00000007"}, ""},
      {{"?:0x0000000[13]"}, {"n/0x00000001", "f/0x00000003"}, ""},
      {{"-n", "m"}, {"m/0x00000007"}, ""},
      {{"-n", "m", "--namespace", "f"}, {"m/0x00000007", "f/0x00000003"}, ""},
      {{"-n", "n", "*1"}, {"n/0x00000001"}, ""},
      {{"-n", "empty"}, {}, ""},
      {{"*1", "zz*"}, {"n/0x00000001"}, "brindlecot-zev: 'zz*': no key matches this pattern\n"},
      {{"-n", "n", "m:*"}, {}, "brindlecot-zev: 'm:*': no key matches this pattern\n"},
      {{"-n", "N"}, {}, "brindlecot-zev: 'N': no archive has this namespace\n"},
  };
  for (const auto& c : cases) {
    // A new stack for each case: these runs have no -f, so files left by the case before would be
    // refused as already there, and would also show up in the listing.
    const Stack s;
    std::vector<std::string> args{"extract", s.a, "-C", s.d};
    args.insert(args.end(), c.filters.begin(), c.filters.end());
    const ZevRun run = run_zev(args);
    const std::string what = fmt::format("{}", fmt::join(c.filters, " "));
    // A filter that matches nothing makes the status 1 even when another filter wrote its files,
    // as with `*1 zz*`.
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 1) << what;
    EXPECT_EQ(run.err, c.err) << what;
    std::set<std::string> files;
    for (const auto& [file, bytes] : files_under(s.out)) files.insert(file);
    std::set<std::string> expected = c.files;
    expected.insert(".zev-manifest.json");
    EXPECT_EQ(files, expected) << what;
    const Json manifest = s.manifest();
    std::vector<std::string> labels;
    std::set<std::string> listed;
    for (const Json& ns : manifest["namespaces"]) {
      labels.push_back(ns["label"]);
      for (const Json& e : ns["entries"]) listed.insert(e["file"].get<std::string>());
    }
    // The labels are the same four whatever the filter, while the entries listed are just the
    // files written. A namespace that was filtered out is therefore present with an empty list.
    EXPECT_EQ(labels, (std::vector<std::string>{"empty", "f", "m", "n"})) << what;
    EXPECT_EQ(listed, c.files) << what;
  }
}

// Every copy a lookup reaches, a folder per archive; a copy held twice in one
// archive is named and not written.
TEST(ZevExtract, AllCopies) {
  const Stack s;
  // Three records, n:7 twice and n:9. Copying record 0 over record 1 makes both n:7 records point
  // at the bytes "x", so "y" is no longer named by the index and the file must hold "x".
  ArchiveImage twice =
      forge_archive({{"n", 7, to_bytes("x")}, {"n", 7, to_bytes("y")}, {"n", 9, to_bytes("z")}});
  twice.entries[1] = twice.entries[0];
  write_file(s.archives / "twice.zev", twice.bytes());
  const auto reader = brindlecot_dat::archive::ZevReader::open(s.archives / "twice.zev");
  ASSERT_TRUE(reader);
  const auto found = (*reader)->find_entry_in_namespace("n", 7);
  ASSERT_TRUE(found);
  // The warning expected below names position 0 as the copy out of reach, which holds only while
  // the lookup lands on position 1. This checks that premise before the run.
  ASSERT_EQ(found->position, 1U);

  const ZevRun run = run_zev({"extract", "--all-copies", s.a, "-C", s.d});
  // A copy that no lookup reaches is a warning: it leaves the status at 0 and is counted apart
  // from the failures.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "brindlecot-zev: warning: '" + in_folder(s.a, "twice.zev") +
                         "': n:0x00000007 at index position 0: no lookup reaches this "
                         "copy; not written\n");
  // 77 is 57 from big (8 + 35 + 7 + 7), 18 from small (9 + 9) and 2 from twice. Both copies of n:1
  // and of n:2 count here, where a plain extract writes one of each.
  EXPECT_EQ(run.out, "extracted 8 files (77 bytes) into '" + s.d +
                         "'; failures: 0, copies no lookup reaches (not written): 1\n");
  auto files = files_under(s.out);
  // Each folder takes its archive's name without the extension. The manifests are checked for and
  // then taken out, so that the map below compares entry files alone.
  for (const char* folder : {"big", "small", "twice"}) {
    const std::string manifest = std::string(folder) + "/.zev-manifest.json";
    ASSERT_EQ(files.count(manifest), 1U) << folder;
    files.erase(manifest);
  }
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"big/f/0x00000003", "fallback"},
                                                       {"big/m/0x00000007", text(kSeven)},
                                                       {"big/n/0x00000001", "big-one"},
                                                       {"big/n/0x00000002", "big-two"},
                                                       {"small/n/0x00000001", "small-one"},
                                                       {"small/n/0x00000002", "small-two"},
                                                       {"twice/n/0x00000007", "x"},
                                                       {"twice/n/0x00000009", "z"}}));
  const Json big = s.manifest("big");
  EXPECT_EQ(big["archive"], "big.zev");
  EXPECT_EQ(big["namespaces"].size(), 4U);
  // n:2 as big.zev holds it, a fallback, although a plain extract takes that key from small.zev.
  // "file" is relative to the archive's own folder, so it does not begin with "big/", and that
  // folder can be read as a tree by itself.
  EXPECT_EQ(big["namespaces"][3]["entries"][1], (Json{{"key", "n:0x00000002"},
                                                      {"file_id", 2},
                                                      {"file", "n/0x00000002"},
                                                      {"type_id", 0},
                                                      {"fallback", true},
                                                      {"compressed", false},
                                                      {"source", "big.zev"}}));
  const Json small = s.manifest("small");
  EXPECT_EQ(small["archive"], "small.zev");
  EXPECT_EQ(small["namespaces"][0]["entries"].size(), 2U);
  // Two entries and not three: the copy out of reach is left out of the manifest as well as off
  // the disk.
  EXPECT_EQ(s.manifest("twice")["namespaces"][0]["entries"].size(), 2U);
}

// Labels that would climb out, start at the root, hide, or take the
// manifest's name: each becomes a path inside DIR, and nothing else beside
// DIR changes.
TEST(ZevExtract, HostileLabelsStayInside) {
  // Beside the plain attempts to climb out there are separators at odd places, control characters
  // and a drive letter. The last label is literal text that looks like an escaped "..", and it
  // must keep a folder apart from the first one's.
  const std::vector<std::string> labels = {
      "..", "../../x", "/a",    "a//b",  "a/", "\\", ".", "\001ctl\033[31m", ".zev-manifest.json",
      "/",  "a/..",    "C:\\x", "%2E%2E"};
  std::vector<Entry> entries;
  entries.reserve(labels.size());
  // Each entry's content is its own label, so a file that ends up under another label's path is
  // noticed by its bytes.
  for (const std::string& label : labels) entries.push_back({label, 1, to_bytes(label)});
  const TempDir sandbox;
  write_file(sandbox.path() / "h.zev", make_archive(entries).bytes());
  // Two levels deep, so that an escape lands where the test looks: "../../x" followed as it stands
  // from here would create x beside h.zev, and ".." would put its file directly in deep.
  const fs::path out = sandbox.path() / "deep" / "out";
  const ZevRun run = run_zev({"extract", (sandbox.path() / "h.zev").string(), "-C", out.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(names_in(sandbox.path()), (std::set<std::string>{"deep", "h.zev"}));
  EXPECT_EQ(names_in(sandbox.path() / "deep"), std::set<std::string>{"out"});
  auto files = files_under(out);
  ASSERT_EQ(files.count(".zev-manifest.json"), 1U);
  const Json manifest = Json::parse(files[".zev-manifest.json"]);
  files.erase(".zev-manifest.json");
  std::map<std::string, std::string> expected;
  for (const std::string& label : labels) {
    // The expected path comes from the layout code itself, so this checks that extract puts files
    // where that code says, not how an escape is spelled. A label that wrote outside DIR would be
    // missing from the map compared below.
    expected[zev_inspector::layout::path_of_label(label) + "/0x00000001"] = label;
  }
  EXPECT_EQ(files, expected);
  // As many namespaces as labels, each with a path that turns back into its label. Two labels
  // sharing one folder could not pass this, since one path gives back only one label.
  ASSERT_EQ(manifest["namespaces"].size(), labels.size());
  for (const Json& ns : manifest["namespaces"]) {
    EXPECT_EQ(zev_inspector::layout::label_of_path(ns["path"].get<std::string>()),
              ns["label"].get<std::string>());
  }
}

// Links planted in DIR, where a folder and a file go: each is an error that
// names it, with -f too; nothing outside changes; the rest is written.
TEST(ZevExtract, PlantedLinksAreNotFollowed) {
  BRINDLECOT_SKIP_ON_WINDOWS(posix_only::kSymlinks);
  const Stack s;
  const fs::path outside = s.root.path() / "outside";
  fs::create_directories(outside);
  write_file(outside / "0x00000007", to_bytes("mine"));
  fs::create_directories(s.out);
  // One link stands for a whole namespace folder and the other for a single file inside a real
  // folder, so both kinds of path step are tried.
  fs::create_directory_symlink(outside, s.out / "n");
  fs::create_directories(s.out / "m");
  fs::create_symlink(outside / "0x00000007", s.out / "m" / "0x00000007");
  // The empty string means no flag and is not passed on. The run without -f comes first.
  for (const char* force : {"", "-f"}) {
    std::vector<std::string> args{"extract", s.a, "-C", s.d};
    if (*force != '\0') args.emplace_back(force);
    const ZevRun run = run_zev(args);
    EXPECT_EQ(run.status, 1) << force;
    // Only f:3 is written, 8 bytes. The failures are the file in m and the folder n, and n counts
    // once although two keys belong in it.
    EXPECT_EQ(run.out, "extracted 1 files (8 bytes) into '" + s.d + "'; failures: 2\n") << force;
    EXPECT_EQ(run.err, "brindlecot-zev: '" + s.d +
                           "/m/0x00000007': is a symbolic link; not followed\nbrindlecot-zev: '" +
                           s.d + "/n': is a symbolic link; not followed\n")
        << force;
    EXPECT_EQ(names_in(outside), std::set<std::string>{"0x00000007"});
    EXPECT_EQ(read_file(outside / "0x00000007"), "mine");
    EXPECT_EQ(read_file(s.out / "f" / "0x00000003"), "fallback");
    // Take away what this pass wrote, so that the -f pass also starts without a manifest to merge
    // and f/0x00000003, when read again, is known to come from that pass.
    fs::remove(s.out / ".zev-manifest.json");
    fs::remove(s.out / "f" / "0x00000003");
  }
}

TEST(ZevExtract, ExistingFilesOnlyWithForce) {
  const Stack s;
  ASSERT_EQ(run_zev({"extract", s.a, "-C", s.d, "-n", "n"}).status, 0);
  // Bytes that no archive holds, so it can be told later whether the file was left alone or
  // written again.
  write_file(s.out / "n" / "0x00000001", to_bytes("changed"));
  const ZevRun refused = run_zev({"extract", s.a, "-C", s.d, "-n", "n"});
  EXPECT_EQ(refused.status, 1);
  const std::string exists = "': already exists; use -f to overwrite\n";
  // Messages show paths with the platform's own separators, so the slash inside `file` has to
  // become a backslash on Windows.
  const auto shown = [&s](const char* file) { return (s.out / file).make_preferred().string(); };
  // n:2 is refused too, although its bytes are the ones that would be written: what counts is that
  // the file exists. The manifest is held to the same rule and gets its own message.
  EXPECT_EQ(refused.err, "brindlecot-zev: '" + shown("n/0x00000001") + exists +
                             "brindlecot-zev: '" + shown("n/0x00000002") + exists +
                             "brindlecot-zev: '" + shown(".zev-manifest.json") + exists);
  EXPECT_EQ(read_file(s.out / "n" / "0x00000001"), "changed");
  const ZevRun forced = run_zev({"extract", s.a, "-C", s.d, "-n", "n", "--force"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.err, "");
  EXPECT_EQ(read_file(s.out / "n" / "0x00000001"), "big-one");
  // Nothing but the two entries remains in the folder, so replacing them left no temporary file
  // behind.
  EXPECT_EQ(names_in(s.out / "n"), (std::set<std::string>{"0x00000001", "0x00000002"}));
}

// An archive that is also where a file would go (a hard link to it) is
// never replaced, -f or not.
TEST(ZevExtract, NeverOverAnArchiveRead) {
  const Stack s;
  fs::create_directories(s.out / "n");
  // A hard link is a second name for the same file and not a symbolic link, so the check for links
  // cannot catch it. n:1 is served by big.zev, yet the link is to small.zev: an archive that is
  // read is protected even where it is not the source of that entry.
  fs::create_hard_link(s.archives / "small.zev", s.out / "n" / "0x00000001");
  const std::string before = read_file(s.archives / "small.zev");
  const ZevRun run = run_zev({"extract", "-f", s.a, "-C", s.d, "-n", "n"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "brindlecot-zev: '" + (s.out / "n" / "0x00000001").string() +
                         "': is a file this command reads; refusing to replace it\n");
  EXPECT_EQ(read_file(s.archives / "small.zev"), before);
  // The refusal costs only the one file; n:2 is still read from small.zev and written.
  EXPECT_EQ(read_file(s.out / "n" / "0x00000002"), "small-two");
}

// A damaged entry is named with its archive and key; the others are written
// and the manifest lists only them.
TEST(ZevExtract, ADamagedEntryAndTheRest) {
  const TempDir dir;
  ArchiveImage image = make_archive(
      {{"n", 1, to_bytes("one")}, {"n", 2, to_bytes("two")}, {"n", 3, to_bytes("three")}});
  // Only the record of n:2 is changed, to an offset its data cannot be read from. The archive
  // still opens, so the damage comes to light when that entry is read.
  image.entries[1].offset = 1000000;
  write_file(dir.path() / "x.zev", image.bytes());
  const auto reader = brindlecot_dat::archive::ZevReader::open(dir.path() / "x.zev");
  ASSERT_TRUE(reader);
  // The library's own error for this entry gives the text expected from the tool below, so the
  // test does not fix its wording.
  const auto damaged = (*reader)->read_entry_data(*(*reader)->entry_at(1));
  ASSERT_FALSE(damaged);
  const fs::path out = dir.path() / "out";
  const ZevRun run =
      run_zev({"extract", "--json", (dir.path() / "x.zev").string(), "-C", out.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "brindlecot-zev: '" + (dir.path() / "x.zev").string() +
                         "': n:0x00000002: " + damaged.error().message() + "\n");
  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0]["file"], "n/0x00000001");
  EXPECT_EQ(lines[1]["file"], "n/0x00000003");
  EXPECT_EQ(lines[2]["failures"], 1);
  EXPECT_EQ(lines[2]["ok"], false);
  EXPECT_EQ(names_in(out / "n"), (std::set<std::string>{"0x00000001", "0x00000003"}));
  const Json manifest = Json::parse(read_file(out / ".zev-manifest.json"));
  ASSERT_EQ(manifest["namespaces"][0]["entries"].size(), 2U);
  // Position 1 is now id 3: the failed entry leaves no gap or placeholder in the manifest.
  EXPECT_EQ(manifest["namespaces"][0]["entries"][1]["file_id"], 3);
}

// A re-extract with -f into a tree that has a manifest replaces what it says
// of the keys written again and keeps the rest as it was, hand edits
// included; packed, the files not written again keep their settings.
TEST(ZevExtract, AReExtractKeepsWhatItDidNotWrite) {
  const Stack s;
  ASSERT_EQ(run_zev({"extract", s.a, "-C", s.d}).status, 0);
  Json edited = s.manifest();
  // n is namespaces[3], m namespaces[2]: their first entries.
  ASSERT_EQ(edited["namespaces"][3]["entries"][0]["key"], "n:0x00000001");
  ASSERT_EQ(edited["namespaces"][2]["entries"][0]["key"], "m:0x00000007");
  // Copied before the edits. The 99 given to n:1 is not repeated in it, because that key is
  // written again and goes back to type 0. The 77 given to m:7 is, because `n:*` leaves m alone.
  Json expected = edited;
  edited["namespaces"][3]["entries"][0]["type_id"] = 99;
  edited["namespaces"][2]["entries"][0]["type_id"] = 77;
  expected["namespaces"][2]["entries"][0]["type_id"] = 77;
  write_file(s.out / ".zev-manifest.json", to_bytes(edited.dump()));

  const ZevRun again = run_zev({"extract", s.a, "n:*", "-C", s.d, "-f"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, "extracted 2 files (16 bytes) into '" + s.d + "'; failures: 0\n");
  EXPECT_EQ(s.manifest(), expected);

  // Packing shows that the merged manifest is still usable: f:3 stays a fallback, m:7 keeps its
  // edited type and its compression, and n:1 has the type from its archive.
  const fs::path packed = s.root.path() / "packed.zev";
  ASSERT_EQ(run_zev({"pack", s.d, "-o", packed.string()}).status, 0);
  const auto reader = brindlecot_dat::archive::ZevReader::open(packed);
  ASSERT_TRUE(reader);
  const auto f3 = (*reader)->find_entry_in_namespace("f", 3);
  ASSERT_TRUE(f3);
  EXPECT_TRUE(f3->is_fallback());
  const auto m7 = (*reader)->find_entry_in_namespace("m", 7);
  ASSERT_TRUE(m7);
  EXPECT_EQ(m7->entry.type_id, 77U);
  EXPECT_NE(m7->entry.flags & brindlecot_dat::archive::ZevEntry::kFlagCompressed, 0);
  const auto n1 = (*reader)->find_entry_in_namespace("n", 1);
  ASSERT_TRUE(n1);
  EXPECT_EQ(n1->entry.type_id, 0U);
}

// With -f, a manifest that cannot be read is not replaced: its tree is not
// extracted at all, with a message naming it; the files and the manifest
// stay as they were. With --all-copies, only that archive's folder.
TEST(ZevExtract, AnUnreadableManifestIsNotExtractedOver) {
  const std::string kept = "; nothing extracted here, so as not to lose the settings it holds\n";
  // Three ways to be unreadable: JSON cut short, where the 16 characters end and the error is at
  // column 17; a number beyond the range of a double, in a member with no other use here; and
  // well-formed JSON whose first namespace is refused.
  const struct {
    const char* text;
    std::string reason;
  } cases[] = {
      {"{\"namespaces\": [",
       "not a manifest: [json.exception.parse_error.101] parse error at line 1, column 17: syntax "
       "error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {R"({"namespaces":[],"x":1e400})",
       "not a manifest: [json.exception.out_of_range.406] number overflow parsing '1e400'"},
      {R"({"namespaces": [{"label": ""}]})",
       "namespaces[0]: Invalid namespace: namespace label cannot be empty"},
  };
  for (const auto& c : cases) {
    const Stack s;
    ASSERT_EQ(run_zev({"extract", s.a, "-C", s.d}).status, 0);
    // Without this change a file written again would hold the same bytes as before, and the check
    // that nothing was extracted would prove nothing.
    write_file(s.out / "n" / "0x00000001", to_bytes("changed"));
    write_file(s.out / ".zev-manifest.json", to_bytes(c.text));
    const ZevRun run = run_zev({"extract", s.a, "n:*", "-C", s.d, "-f"});
    EXPECT_EQ(run.status, 1) << c.text;
    // One failure for the tree, although `n:*` selects two keys.
    EXPECT_EQ(run.out, "extracted 0 files (0 bytes) into '" + s.d + "'; failures: 1\n") << c.text;
    EXPECT_EQ(run.err, "brindlecot-zev: '" +
                           (s.out / ".zev-manifest.json").make_preferred().string() +
                           "': " + c.reason + kept)
        << c.text;
    EXPECT_EQ(read_file(s.out / "n" / "0x00000001"), "changed") << c.text;
    EXPECT_EQ(read_file(s.out / ".zev-manifest.json"), c.text) << c.text;
  }

  const Stack s;
  ASSERT_EQ(run_zev({"extract", "--all-copies", s.a, "-C", s.d}).status, 0);
  const std::string small = read_file(s.out / "small" / ".zev-manifest.json");
  // Only big's manifest is spoiled. An entry is changed in both folders, so the checks below can
  // tell the one left alone from the one written again.
  write_file(s.out / "big" / ".zev-manifest.json", to_bytes("[1e400]"));
  write_file(s.out / "big" / "n" / "0x00000001", to_bytes("changed"));
  write_file(s.out / "small" / "n" / "0x00000001", to_bytes("changed"));
  const ZevRun run = run_zev({"extract", "--all-copies", s.a, "-C", s.d, "-f"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "brindlecot-zev: '" +
                         (s.out / "big" / ".zev-manifest.json").make_preferred().string() +
                         "': not a manifest: [json.exception.out_of_range.406] number overflow "
                         "parsing '1e400'" +
                         kept);
  // 18 is 9 + 9, the two entries of small.zev. In this mode the count of copies out of reach is
  // shown even when it is 0.
  EXPECT_EQ(run.out, "extracted 2 files (18 bytes) into '" + s.d +
                         "'; failures: 1, copies no lookup reaches (not written): 0\n");
  EXPECT_EQ(read_file(s.out / "big" / "n" / "0x00000001"), "changed");
  EXPECT_EQ(read_file(s.out / "big" / ".zev-manifest.json"), "[1e400]");
  EXPECT_EQ(read_file(s.out / "small" / "n" / "0x00000001"), "small-one");
  // Written again from the same archive, small's manifest comes out byte for byte as it was.
  EXPECT_EQ(read_file(s.out / "small" / ".zev-manifest.json"), small);
}

TEST(ZevExtract, NothingToExtract) {
  const TempDir dir;
  fs::create_directory(dir.path() / "empty");
  const ZevRun run =
      run_zev({"extract", (dir.path() / "empty").string(), "-C", (dir.path() / "out").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "brindlecot-zev: '" + (dir.path() / "empty").string() +
                         "': no archive to extract: no file named *.zev here opens as one\n");
  // The output folder is not made when there is nothing to put in it.
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
  const ZevRun usage = run_zev({"extract", (dir.path() / "empty").string()});
  // Status 2 is for wrong usage and 1 for a run that failed. The folder is the same empty one, yet
  // only the missing option is reported, so the options are checked before the archives are looked
  // for.
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err,
            "brindlecot-zev: --directory is required\n"
            "Try 'brindlecot-zev --help' for more information.\n");
}

}  // namespace
