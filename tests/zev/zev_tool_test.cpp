// SPDX-License-Identifier: MIT
// brindlecot-zev driven in-process: each command's output, messages and
// status on small fixtures, and the JSON read back.

#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive_builder.hpp"
#include "brindlecot_content/repository.hpp"
#include "cat.hpp"
#include "chat_pose_table_builder.hpp"
#include "command.hpp"
#include "expected_version.hpp"
#include "json_writer.hpp"
#include "memory_file.hpp"
#include "platform.hpp"
#include "skip.hpp"
#include "terminal_text.hpp"
#include "zev.hpp"

namespace {

using namespace brindlecot_fixtures;
using brindlecot_content::repository::ContentRepository;
using Json = nlohmann::json;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;  // the messages, one per line
};

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Command = std::function<int(const zev_inspector::ZevCli&, zev_inspector::Streams&)>;

// Parses one command line and hands it to `command`; stdout is a file, or
// stands for a terminal when `out_is_terminal`.
Outcome run_parsed(std::vector<std::string> args, bool out_is_terminal, const Command& command) {
  args.insert(args.begin(), "brindlecot-zev");
  auto parsed = zev_inspector::parse_cli(std::move(args));
  Outcome o;
  if (auto* exit = std::get_if<zev_inspector::CliExit>(&parsed)) {
    o.status = exit->status;
    o.out = exit->out;
    o.err = exit->err;
    return o;
  }
  const TempDir capture;
  const auto out_path = capture.path() / "out";
  const int fd = brindlecot_fixtures::create_for_writing(out_path);
  EXPECT_GE(fd, 0);
  {
    zev_inspector::BufferedOutput out(fd, out_is_terminal
                                              ? brindlecot_tools::TextForm::kTerminalSafe
                                              : brindlecot_tools::TextForm::kAsStored);
    std::vector<std::string> errors;
    zev_inspector::Streams streams{out, errors, false};
    o.status = command(std::get<zev_inspector::ZevCli>(parsed), streams);
    EXPECT_TRUE(out.flush());
    for (const auto& e : errors) o.err += e + "\n";
  }
  brindlecot_fixtures::close_descriptor(fd);
  o.out = read_all(out_path);
  return o;
}

// Runs one command line as brindlecot-zev does.
Outcome zev(std::vector<std::string> args, bool out_is_terminal = false) {
  return run_parsed(std::move(args), out_is_terminal, zev_inspector::run);
}

std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

const Bytes kSeven = to_bytes("seven, compressed seven, compressed");

// Two archives: big.zev (two namespaces, mounted first) and small.zev.
// n:1 is in both (big's wins), n:2 only as a fallback in big and regular in
// small (small's wins), m:7 only in big.
struct Stack {
  TempDir dir;
  std::string d = dir.path().string();
  Stack() {
    // Forged: the listings below show the size of a frame without checksum.
    dir.write("big.zev", forge_archive({{"n", 1, to_bytes("big-one")},
                                        {"n", 2, to_bytes("big-two"), false, true},
                                        {"m", 7, kSeven, true}})
                             .bytes());
    dir.write(
        "small.zev",
        make_archive({{"n", 1, to_bytes("small-one")}, {"n", 2, to_bytes("small-two")}}).bytes());
  }
};

TEST(ZevLs, ListsEveryEntryWithWhatServes) {
  const Stack s;
  const Outcome o = zev({"ls", s.d});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  const auto row = [&s](std::uint32_t size, std::size_t stored, const char* flags, const char* key,
                        const char* archive) {
    return fmt::format("{:>10}  {:>10}  0x00000000  {:<5}  {:<12}  {}\n", size, stored, flags, key,
                       in_folder(s.d, archive));
  };
  EXPECT_EQ(o.out, "      size      stored  type        flags  key           archive\n" +
                       row(35, zstd_compress(kSeven).size(), "z-s", "m:0x00000007", "big.zev") +
                       row(7, 7, "--s", "n:0x00000001", "big.zev") +
                       row(7, 7, "-fh", "n:0x00000002", "big.zev") +
                       row(9, 9, "--h", "n:0x00000001", "small.zev") +
                       row(9, 9, "--s", "n:0x00000002", "small.zev") +
                       "archives: 2, entries: 5, distinct keys: 3, copies hidden by another "
                       "archive: 2, keys a lookup reaches: 3, copies no lookup reaches: 0\n");
}

TEST(ZevLs, JsonLinesReadBack) {
  const Stack s;
  const Outcome o = zev({"ls", "--json", s.d});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto lines = json_lines(o.out);
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[2],
            Json::parse(fmt::format(
                R"({{"archive":{},"namespace":"n","file_id":2,)"
                R"("key":"n:0x00000002","type_id":0,"size":7,"stored_size":7,"offset":64,)"
                R"("compressed":false,"fallback":true,"serves":false,"reachable":true}})",
                Json(in_folder(s.d, "big.zev")).dump())));
  EXPECT_EQ(lines[0]["compressed"], true);
  EXPECT_EQ(lines[4]["serves"], true);
  EXPECT_EQ(lines[5], Json::parse(R"({"summary":true,"archives":2,"entries":5,)"
                                  R"("distinct_keys":3,"reachable_keys":3,"hidden_copies":2,)"
                                  R"("unreachable_copies":0})"));
}

// A span out of file id order: the search cannot find every record, and ls
// marks as serving only what a lookup returns.
TEST(ZevLs, AgreesWithTheLookupOnASpanOutOfOrder) {
  ArchiveImage image =
      make_archive({{"n", 1, to_bytes("a")}, {"n", 5, to_bytes("b")}, {"n", 9, to_bytes("c")}});
  std::swap(image.entries[0], image.entries[2]);  // 9, 5, 1
  const TempDir dir;
  dir.write("x.zev", image.bytes());
  const Outcome o = zev({"ls", "--json", dir.path().string()});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto lines = json_lines(o.out);
  ASSERT_EQ(lines.size(), 4U);
  auto repoOrErr = ContentRepository::from_zev_dir(dir.path());
  ASSERT_TRUE(repoOrErr);
  const brindlecot_dat::LayeredResourceResolver resolver(repoOrErr->sources().handles());
  for (std::size_t k = 0; k < 3; ++k) {
    const auto id = lines[k]["file_id"].get<std::uint32_t>();
    EXPECT_EQ(lines[k]["serves"].get<bool>(), resolver.find_serving_source({"n", id}).has_value())
        << id;
  }
}

// Two records of one key, byte for byte the same: the search lands on the
// second, so that is the copy that serves, not the first one in the index.
TEST(ZevLs, MarksTheCopyTheLookupLandsOn) {
  ArchiveImage image =
      forge_archive({{"n", 7, to_bytes("x")}, {"n", 7, to_bytes("y")}, {"n", 9, to_bytes("z")}});
  image.entries[1] = image.entries[0];
  const TempDir dir;
  dir.write("x.zev", image.bytes());
  const auto reader = brindlecot_dat::archive::ZevReader::open(dir.path() / "x.zev");
  ASSERT_TRUE(reader);
  const auto found = (*reader)->find_entry_in_namespace("n", 7);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->position, 1U);
  const auto lines = json_lines(zev({"ls", "--json", dir.path().string()}).out);
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0]["serves"], false);
  EXPECT_EQ(lines[1]["serves"], true);
  EXPECT_EQ(lines[2]["serves"], true);
  EXPECT_EQ(lines[3]["distinct_keys"], 2);
}

// Stacks of one to three archives whose spans hold duplicate keys, records
// copied whole, fallbacks and spans out of file id order: each entry is
// marked serving exactly when it is the record its archive's lookup lands
// on (by position, whatever the other copies hold) and the resolver picks
// that archive; hidden when the resolver picks another archive.
TEST(ZevLs, MarksAgreeWithLookupsOnStacksOfEveryShape) {
  std::mt19937 random(19);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same stacks every run
  const auto below = [&random](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    const TempDir dir;
    const std::uint32_t archives = 1 + below(3);
    for (std::uint32_t a = 0; a < archives; ++a) {
      std::vector<Entry> entries;
      const std::uint32_t count = 1 + below(7);
      for (std::uint32_t k = 0; k < count; ++k) {
        entries.push_back(Entry{below(2) == 0 ? "a" : "b", 1 + below(4),
                                to_bytes(fmt::format("{}-{}", a, k)), false, below(3) == 0});
      }
      // Forged: keys drawn twice stay twice, which the writer refuses.
      ArchiveImage image = forge_archive(entries);
      // A record copied whole, next to itself.
      if (below(2) == 0) {
        const std::size_t at = below(static_cast<std::uint32_t>(image.entries.size()));
        image.entries.insert(image.entries.begin() + static_cast<std::ptrdiff_t>(at),
                             image.entries[at]);
        image.namespaces.clear();
        std::size_t start = 0;
        for (std::size_t k = 0; k <= image.entries.size(); ++k) {
          if (k == image.entries.size() ||
              (k > start && image.entries[k].field[0] != image.entries[start].field[0])) {
            image.namespaces.push_back(NamespaceRecord{image.entries[start].field,
                                                       static_cast<std::uint32_t>(start),
                                                       static_cast<std::uint32_t>(k - start)});
            start = k;
          }
        }
      }
      // Two records of one span swapped, which may put it out of order.
      if (below(2) == 0) {
        const NamespaceRecord& span =
            image.namespaces[below(static_cast<std::uint32_t>(image.namespaces.size()))];
        std::swap(image.entries[span.start_index + below(span.entry_count)],
                  image.entries[span.start_index + below(span.entry_count)]);
      }
      image.sync();
      dir.write(fmt::format("{}.zev", a), image.bytes());
    }
    const Outcome json = zev({"ls", "--json", dir.path().string()});
    const Outcome text = zev({"ls", dir.path().string()});
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(text.status, 0) << text.err;
    const auto lines = json_lines(json.out);
    std::vector<std::string> rows;
    std::istringstream in(text.out);
    for (std::string row; std::getline(in, row);) rows.push_back(row);

    auto repoOrErr = ContentRepository::from_zev_dir(dir.path());
    ASSERT_TRUE(repoOrErr);
    const auto& sources = repoOrErr->sources();
    const brindlecot_dat::LayeredResourceResolver resolver(sources.handles());
    std::size_t row = 0;
    std::set<std::pair<std::string, std::uint32_t>> keys;
    std::set<std::pair<std::string, std::uint32_t>> reachable_keys;
    std::uint64_t hidden = 0;
    std::uint64_t unreachable = 0;
    for (std::size_t a = 0; a < sources.size(); ++a) {
      const auto& reader = *sources.archive(a);
      for (const auto& itemOrErr : reader.entries()) {
        ASSERT_TRUE(itemOrErr);
        const auto& e = itemOrErr->entry;
        const std::string ns(reader.namespaces().label(itemOrErr->namespace_index));
        keys.emplace(ns, e.file_id);
        const auto found = reader.find_entry_in_namespace(ns, e.file_id);
        const bool answers = found && found->position == itemOrErr->position;
        const auto serving = resolver.find_serving_source({ns, e.file_id});
        const bool serves = answers && serving && serving->source == a;
        const bool hides = serving && serving->source != a;
        hidden += hides ? 1 : 0;
        // Reachable: its own archive's lookup lands on it.
        unreachable += answers ? 0 : 1;
        if (answers) reachable_keys.emplace(ns, e.file_id);
        EXPECT_EQ(lines[row]["reachable"].get<bool>(), answers) << row;
        ASSERT_LT(row, lines.size() - 1);
        EXPECT_EQ(lines[row]["serves"].get<bool>(), serves) << row;
        EXPECT_EQ(lines[row]["key"], zev_inspector::format_key(ns, e.file_id));
        EXPECT_EQ(lines[row]["offset"], e.offset);
        ASSERT_LT(row + 1, rows.size());
        EXPECT_EQ(rows[row + 1].substr(38, 1), serves     ? "s"
                                               : !answers ? "u"
                                               : hides    ? "h"
                                                          : "-")
            << rows[row + 1];
        ++row;
      }
    }
    EXPECT_EQ(lines.size(), row + 1);
    EXPECT_EQ(lines.back()["distinct_keys"], keys.size());
    EXPECT_EQ(lines.back()["hidden_copies"], hidden);
    EXPECT_EQ(lines.back()["reachable_keys"], reachable_keys.size());
    EXPECT_EQ(lines.back()["unreachable_copies"], unreachable);
    EXPECT_EQ(rows.back(), fmt::format("archives: {}, entries: {}, distinct keys: {}, copies "
                                       "hidden by another archive: {}, keys a lookup reaches: {}, "
                                       "copies no lookup reaches: {}",
                                       sources.size(), row, keys.size(), hidden,
                                       reachable_keys.size(), unreachable));
  }
}

// Every stack of three archives in which each holds n:1 not at all, as a
// regular entry or as a fallback: which names the holders and the serving
// archive exactly as the resolver does, and says the serving archive
// precedes each holder after it (all have one namespace: by file name).
TEST(ZevWhich, AgreesWithTheResolverOnEveryStackOfThree) {
  for (int code = 0; code < 27; ++code) {
    const TempDir dir;
    for (int i = 0, c = code; i < 3; ++i, c /= 3) {
      const int kind = c % 3;
      // Archives hold something, so that all three mount: n:2 when not n:1.
      const Entry entry{"n", kind == 0 ? 2U : 1U, to_bytes(std::to_string(i)), false, kind == 2};
      dir.write(fmt::format("{}.zev", i), make_archive({entry}).bytes());
    }
    SCOPED_TRACE(code);
    const Outcome o = zev({"which", "--json", dir.path().string(), "n:0x00000001"});
    auto repoOrErr = ContentRepository::from_zev_dir(dir.path());
    ASSERT_TRUE(repoOrErr);
    const brindlecot_dat::LayeredResourceResolver resolver(repoOrErr->sources().handles());
    const auto served = resolver.find_serving_source({"n", 1});
    EXPECT_EQ(o.status, served ? 0 : 1);
    const Json result = Json::parse(o.out);
    std::vector<std::string> holders;
    for (std::size_t i = 0; i < 3; ++i) {
      if (repoOrErr->sources()[i]->get_metadata_by_key({"n", 1}))
        holders.push_back(repoOrErr->sources().label(i));
    }
    ASSERT_EQ(result["holders"].size(), holders.size());
    for (std::size_t k = 0; k < holders.size(); ++k) {
      EXPECT_EQ(result["holders"][k]["archive"], holders[k]);
    }
    if (served) {
      EXPECT_EQ(result["serving"], repoOrErr->sources().label(served->source));
      EXPECT_EQ(o.err, "");
      std::vector<std::string> after;
      for (std::size_t i = served->source + 1; i < 3; ++i) {
        if (repoOrErr->sources()[i]->exists_by_key({"n", 1}))
          after.push_back(repoOrErr->sources().label(i));
      }
      ASSERT_EQ(result["precedes"].size(), after.size());
      for (std::size_t k = 0; k < after.size(); ++k) {
        EXPECT_EQ(result["precedes"][k]["archive"], after[k]);
        EXPECT_EQ(result["precedes"][k]["by"], "file_name");
      }
    } else {
      EXPECT_TRUE(result["serving"].is_null());
      EXPECT_TRUE(result["precedes"].is_null());
      EXPECT_EQ(o.err,
                "brindlecot-zev: '" + dir.path().string() + "': no archive holds n:0x00000001\n");
    }
  }
}

// Which copy serves and why, then why its archive comes before each holder
// after it in mount order: more namespaces, or as many and a file name that
// sorts first. Holders before it hold only fallbacks, which the first line
// already explains; a single archive precedes nothing. "{}" in `out` stands
// for the directory.
TEST(ZevWhich, SaysWhichServesAndWhy) {
  struct Archive {
    const char* name;
    std::vector<Entry> entries;
  };
  // n:1 as a regular entry or a fallback, and one entry in each of `extra`
  // other namespaces.
  const auto holding = [](const char* name, bool fallback, std::uint32_t extra) {
    std::vector<Entry> entries{{"n", 1, to_bytes("x"), false, fallback}};
    for (std::uint32_t k = 0; k < extra; ++k) entries.push_back({fmt::format("o{}", k), 1, {}});
    return Archive{name, std::move(entries)};
  };
  const std::string first_regular =
      "it is the first archive in mount order that holds it without the fallback flag.\n";
  const std::string first_fallback =
      "no archive holds it without the fallback flag, so the first fallback copy serves.\n";
  struct Case {
    const char* name;
    std::vector<Archive> archives;
    const char* path;  // PATH within the directory, empty for the directory
    std::string out;
  };
  const Case cases[] = {
      {"more namespaces",
       {holding("big.zev", false, 1), holding("small.zev", false, 0)},
       "",
       "serves  regular   {}/big.zev\n"
       "hidden  regular   {}/small.zev\n"
       "n:0x00000001 is served by {}/big.zev: " +
           first_regular +
           "{}/big.zev precedes {}/small.zev in mount order: it has more namespaces (2 against "
           "1).\n"},
      {"as many namespaces, the file name first",
       {holding("b.zev", false, 0), holding("a.zev", false, 0)},
       "",
       "serves  regular   {}/a.zev\n"
       "hidden  regular   {}/b.zev\n"
       "n:0x00000001 is served by {}/a.zev: " +
           first_regular +
           "{}/a.zev precedes {}/b.zev in mount order: it has as many namespaces (1) and a file "
           "name that sorts first in byte order.\n"},
      {"a regular copy after a fallback precedes only what follows it",
       {holding("p.zev", true, 2), holding("q.zev", false, 1), holding("r.zev", false, 1),
        holding("s.zev", true, 0)},
       "",
       "hidden  fallback  {}/p.zev\n"
       "serves  regular   {}/q.zev\n"
       "hidden  regular   {}/r.zev\n"
       "hidden  fallback  {}/s.zev\n"
       "n:0x00000001 is served by {}/q.zev: " +
           first_regular +
           "{}/q.zev precedes {}/r.zev in mount order: it has as many namespaces (2) and a file "
           "name that sorts first in byte order.\n"
           "{}/q.zev precedes {}/s.zev in mount order: it has more namespaces (2 against 1).\n"},
      {"the last holder precedes nothing",
       {holding("big.zev", true, 1), holding("small.zev", false, 0)},
       "",
       "hidden  fallback  {}/big.zev\n"
       "serves  regular   {}/small.zev\n"
       "n:0x00000001 is served by {}/small.zev: " +
           first_regular},
      {"only fallbacks",
       {holding("a.zev", true, 1), holding("b.zev", true, 0)},
       "",
       "serves  fallback  {}/a.zev\n"
       "hidden  fallback  {}/b.zev\n"
       "n:0x00000001 is served by {}/a.zev: " +
           first_fallback +
           "{}/a.zev precedes {}/b.zev in mount order: it has more namespaces (2 against 1).\n"},
      {"one archive as PATH",
       {holding("only.zev", true, 0), holding("other.zev", false, 3)},
       "only.zev",
       "serves  fallback  {}/only.zev\n"
       "n:0x00000001 is served by {}/only.zev: " +
           first_fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    for (const Archive& a : c.archives) dir.write(a.name, make_archive(a.entries).bytes());
    const std::string d = dir.path().string();
    const std::string path = *c.path == 0 ? d : in_folder(d, c.path);
    const Outcome o = zev({"which", path, "n:0x00000001"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    std::string expected = c.out;
    for (std::size_t at; (at = expected.find("{}/")) != std::string::npos;) {
      expected.replace(at, 3, in_folder(d, ""));
    }
    EXPECT_EQ(o.out, expected);
  }
}

// The same explanation for scripts: each holder's namespace count, and the
// holders the serving archive precedes, each with how and the sentence.
TEST(ZevWhich, JsonSaysWhyTheServingArchivePrecedes) {
  const TempDir dir;
  const auto write = [&dir](const char* name, bool fallback,
                            const std::vector<const char*>& extra) {
    std::vector<Entry> entries{{"n", 1, to_bytes(name), false, fallback}};
    for (const char* ns : extra) entries.push_back({ns, 1, {}});
    dir.write(name, make_archive(std::move(entries)).bytes());
  };
  write("p.zev", true, {"o", "q"});
  write("q.zev", false, {"o"});
  write("r.zev", false, {"q"});
  write("s.zev", true, {});
  const std::string d = dir.path().string();
  const Outcome o = zev({"which", "--json", d, "n:0x00000001"});
  EXPECT_EQ(o.status, 0);
  const Json result = Json::parse(o.out);
  const auto holder = [&d](const char* name, bool fallback, bool serves, int namespaces) {
    return Json{{"archive", in_folder(d, name)},
                {"size", 5},
                {"fallback", fallback},
                {"serves", serves},
                {"namespaces", namespaces}};
  };
  EXPECT_EQ(result["holders"],
            (Json{holder("p.zev", true, false, 3), holder("q.zev", false, true, 2),
                  holder("r.zev", false, false, 2), holder("s.zev", true, false, 1)}));
  EXPECT_EQ(result["serving"], in_folder(d, "q.zev"));
  EXPECT_EQ(result["reason"],
            "it is the first archive in mount order that holds it without the fallback flag");
  EXPECT_EQ(result["precedes"],
            (Json{{{"archive", in_folder(d, "r.zev")},
                   {"by", "file_name"},
                   {"reason",
                    "it has as many namespaces (2) and a file name that sorts first in byte "
                    "order"}},
                  {{"archive", in_folder(d, "s.zev")},
                   {"by", "namespaces"},
                   {"reason", "it has more namespaces (2 against 1)"}}}));
  // The keys in this order, each object on the one line.
  EXPECT_EQ(
      o.out.rfind(R"({"key":"n:0x00000001","namespace":"n","file_id":1,"holders":[{"archive")", 0),
      0U);
  EXPECT_NE(o.out.find(R"(,"serving":)"), std::string::npos);
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1);
}

// cat gives exactly the bytes the catalog reads, through the same resolver.
TEST(ZevCat, WritesTheServedBytes) {
  const Stack s;
  const Outcome o = zev({"cat", s.d, "n:0x00000002"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "small-two");
  const std::string demo = std::string(BRINDLECOT_SOURCE_DIR) + "/examples/demo";
  const Outcome table = zev({"cat", demo, "eor/portal:0x0E000007"});
  ASSERT_EQ(table.status, 0) << table.err;
  auto repoOrErr = ContentRepository::from_zev_dir(demo);
  ASSERT_TRUE(repoOrErr);
  auto bytesOrErr = brindlecot_dat::LayeredResourceResolver(repoOrErr->sources().handles())
                        .get_file_by_key({"eor/portal", 0x0E000007});
  ASSERT_TRUE(bytesOrErr);
  EXPECT_EQ(table.out, std::string(bytesOrErr->begin(), bytesOrErr->end()));

  const TempDir out;
  const auto file = out.path() / "seven.bin";
  const Outcome written = zev({"cat", "--json", "-o", file.string(), s.d, "m:0x00000007"});
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(read_all(file), std::string(kSeven.begin(), kSeven.end()));
  const Json done = Json::parse(written.out);
  EXPECT_EQ(done["size"], kSeven.size());
  EXPECT_EQ(done["archive"], in_folder(s.d, "big.zev"));
}

// cat looks the key up once in each archive it asks, then reads the serving
// copy where that lookup found it: an archive's reads are exactly one
// lookup's (and the data's), and no entry record is read twice.
TEST(ZevCat, ReadsEachRecordOnce) {
  using brindlecot_dat::archive::ZevReader;
  std::vector<Entry> entries;
  for (std::uint32_t i = 1; i <= 100; ++i) entries.push_back({"n", 2 * i, to_bytes("even")});
  const auto with = [&entries](Entry extra) {
    std::vector<Entry> all = entries;
    all.push_back(std::move(extra));
    return make_archive(std::move(all)).bytes();
  };
  // A fallback, the regular copy that serves, and one never asked.
  const Bytes images[] = {with({"n", 51, to_bytes("old"), false, true}),
                          with({"n", 51, to_bytes("new")}), with({"n", 51, to_bytes("late")})};
  brindlecot_content::repository::SourceList sources;
  std::vector<std::shared_ptr<FileOpLog>> logs;
  for (const Bytes& image : images) {
    logs.push_back(std::make_shared<FileOpLog>());
    auto readerOrErr = ZevReader::from_source(std::make_unique<MemoryFile>(image, logs.back()));
    ASSERT_TRUE(readerOrErr);
    sources.push_back(std::shared_ptr<const ZevReader>(std::move(*readerOrErr)),
                      fmt::format("{}.zev", logs.size()));
    logs.back()->reads.clear();
  }
  const Outcome o =
      run_parsed({"cat", "stack", "n:0x00000033"}, false,
                 [&sources](const zev_inspector::ZevCli& cli, zev_inspector::Streams& streams) {
                   return zev_inspector::cat_from(zev_inspector::Invocation(cli, streams), sources);
                 });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "new");
  std::vector<std::vector<FileOpLog::Read>> cat_reads;
  for (const auto& log : logs) {
    cat_reads.push_back(log->reads);
    log->reads.clear();
  }
  for (std::size_t a = 0; a < 2; ++a) {
    SCOPED_TRACE(a);
    std::set<std::uint64_t> offsets;
    for (const auto& read : cat_reads[a]) {
      if (read.size == 60) {
        EXPECT_TRUE(offsets.insert(read.offset).second) << read.offset;
      }
    }
    const auto copy = sources.archive(a)->find_entry_in_namespace("n", 51);
    ASSERT_TRUE(copy);
    std::vector<FileOpLog::Read> expected = logs[a]->reads;
    if (a == 1) expected.push_back({copy->entry.offset, copy->entry.comp_size});
    EXPECT_EQ(cat_reads[a], expected);
  }
  EXPECT_TRUE(cat_reads[2].empty());
}

TEST(ZevCat, Failures) {
  const Stack s;
  struct Case {
    std::vector<std::string> args;
    bool terminal;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"cat", s.d, "n:0x00000001"},
       true,
       2,
       "brindlecot-zev: refusing to write binary data to a terminal; use -o FILE or redirect "
       "stdout\n"},
      // Standard output named by -o is standard output still.
      {{"cat", s.d, "n:0x00000001", "-o", "-"},
       true,
       2,
       "brindlecot-zev: refusing to write binary data to a terminal; use -o FILE or redirect "
       "stdout\n"},
      {{"pack", s.d, "-o", "-"},
       true,
       2,
       "brindlecot-zev: refusing to write binary data to a terminal; use -o FILE or redirect "
       "stdout\n"},
      {{"cat", s.d, "n:0x00000003"},
       false,
       1,
       "brindlecot-zev: '" + s.d + "': no archive holds n:0x00000003\n"},
      {{"cat", in_folder(s.d, "none.zev"), "n:0x00000003"},
       false,
       1,
       "brindlecot-zev: '" + in_folder(s.d, "none.zev") + "': Could not open ZEV archive " +
           in_folder(s.d, "none.zev") + ": Failed to open file at " + in_folder(s.d, "none.zev") +
           ": " + missing_file_error() + "\n"},
      {{"cat", "--json", s.d, "n:0x00000001"},
       false,
       2,
       "brindlecot-zev: cat --json needs -o FILE: without it the bytes are the output\n"
       "Try 'brindlecot-zev --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = zev(c.args, c.terminal);
    EXPECT_EQ(o.status, c.status) << c.args[2];
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(ZevCli, VersionInTheProjectsLayout) {
  for (const char* flag : {"-V", "--version"}) {
    const Outcome o = zev({flag});
    EXPECT_EQ(o.status, 0) << flag;
    EXPECT_EQ(o.out, brindlecot_test::expected_version_output("brindlecot-zev")) << flag;
    EXPECT_EQ(o.err, "") << flag;
  }
}

TEST(ZevCli, KeysInAnyOtherFormAreUsageErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"n", "invalid key 'n': expected NAMESPACE:0xXXXXXXXX"},
      {"n:1", "invalid key 'n:1': expected NAMESPACE:0xXXXXXXXX"},
      {"n:0x1", "invalid key 'n:0x1': expected NAMESPACE:0xXXXXXXXX"},
      {"n:0X00000001", "invalid key 'n:0X00000001': expected NAMESPACE:0xXXXXXXXX"},
      {"n:0x0000000G", "invalid key 'n:0x0000000G': expected NAMESPACE:0xXXXXXXXX"},
      {"n:0x000000001", "invalid key 'n:0x000000001': expected NAMESPACE:0xXXXXXXXX"},
      {":0x00000001",
       "invalid key ':0x00000001': Invalid namespace: namespace label cannot be empty"},
  };
  for (const auto& [key, reason] : cases) {
    const Outcome o = zev({"which", "dir", key});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, std::string("brindlecot-zev: ") + reason +
                         "\nTry 'brindlecot-zev --help' for more information.\n");
  }
  // The namespace is everything before the last colon.
  const auto keyOrReason = zev_inspector::parse_key("a:b:0x0e00000F");
  ASSERT_TRUE(std::holds_alternative<zev_inspector::Key>(keyOrReason));
  EXPECT_EQ(std::get<zev_inspector::Key>(keyOrReason).namespace_, "a:b");
  EXPECT_EQ(std::get<zev_inspector::Key>(keyOrReason).file_id, 0x0E00000FU);
}

TEST(ZevCheck, ACleanSetAndItsSummary) {
  const Stack s;
  const Outcome o = zev({"check", s.d});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "archives: 2, entries checked: 5, failures: 0, archives skipped: 0 (all OK)\n");
  const auto lines = json_lines(zev({"check", "--json", s.d}).out);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], Json::parse(R"({"summary":true,"archives":2,"entries":5,"failures":0,)"
                                  R"("skipped":0,"ok":true})"));
}

// Failures in several archives come out in mount order, whatever order the
// workers finish in.
TEST(ZevCheck, ReportsInMountOrder) {
  const TempDir dir;
  std::vector<std::string> expected;
  expected.reserve(8);
  for (int i = 0; i < 8; ++i) {
    ArchiveImage image = make_archive({{"n", 1, to_bytes("x")}});
    image.entries[0].comp_size = 1000;
    dir.write(fmt::format("{}.zev", 7 - i), image.bytes());
  }
  for (int i = 0; i < 8; ++i) {
    expected.push_back(in_folder(dir.path().string(), fmt::format("{}.zev", i)));
  }
  const auto lines = json_lines(zev({"check", "--json", dir.path().string()}).out);
  ASSERT_EQ(lines.size(), 9U);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(lines[i]["archive"], expected[i]);
    EXPECT_EQ(lines[i]["key"], "n:0x00000001");
  }
}

TEST(ZevCheck, AnArchiveThatDoesNotOpenIsAFinding) {
  const TempDir dir;
  const auto path = dir.write("bad.zev", Bytes{'Z'});
  const Outcome o = zev({"check", path.string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "'" + path.string() + "': Could not open ZEV archive " + path.string() +
                       ": IO error: failed to fill whole buffer\n"
                       "archives: 0, entries checked: 0, failures: 1, archives skipped: 0\n");
}

}  // namespace

// Names from the file system and the archives act on no terminal: they are
// escaped there, and left as they are in a pipe.
TEST(ZevLs, EscapesControlCharactersOnATerminal) {
  const TempDir dir;
  // Windows forbids controls in file names; a right-to-left override it allows.
  const std::string name = kOnWindows ? "a\u202e[2J.zev" : "a\x1b[2J.zev";
  const std::string name_shown = kOnWindows ? "a\\u{202e}[2J.zev" : "a\\x1b[2J.zev";
  dir.write(name, make_archive({{"n\x07", 1, to_bytes("x")}}).bytes());
  const std::string d = dir.path().string();
  const Outcome shown = zev({"ls", d}, true);
  EXPECT_EQ(shown.out.find(name), std::string::npos);
  EXPECT_EQ(shown.out.find('\x07'), std::string::npos);
  // The folder's backslashes are shown as the terminal rule has them: on a
  // Windows console as Windows writes the path (C:\users\..., never \\u).
  std::string folder_shown;
  brindlecot_tools::append_terminal_safe(folder_shown, in_folder(d, ""));
  if (kOnWindows) {
    EXPECT_EQ(folder_shown, in_folder(d, ""));
  }
  EXPECT_NE(shown.out.find("n\\x07:0x00000001  " + folder_shown + name_shown + "\n"),
            std::string::npos)
      << shown.out;
  const Outcome piped = zev({"ls", d});
  EXPECT_NE(piped.out.find("n\x07:0x00000001  " + in_folder(d, name) + "\n"), std::string::npos);
}

// README.md's examples of brindlecot-zev are what it prints on the demo set:
// each "$ build/bin/brindlecot-zev ARGS" line of its section and the lines
// after it, up to the next command or the end of the block.
TEST(ZevReadme, ExamplesAreWhatTheToolPrints) {
  BRINDLECOT_SKIP_ON_WINDOWS(posix_only::kReadmeSeparator);
  const std::string readme = read_all(std::string(BRINDLECOT_SOURCE_DIR) + "/README.md");
  const std::size_t start = readme.find("## See inside the archives: brindlecot-zev");
  ASSERT_NE(start, std::string::npos);
  const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
  const std::string prompt = "$ build/bin/brindlecot-zev ";
  std::size_t examples = 0;
  std::istringstream lines(section);
  std::optional<std::vector<std::string>> args;
  std::string expected;
  const auto finish = [&] {
    if (!args) return;
    ++examples;
    const std::string root = std::string(BRINDLECOT_SOURCE_DIR) + "/";
    std::vector<std::string> relative = *args;
    for (auto& a : relative) {
      if (a.rfind("examples/", 0) == 0) a.insert(0, root);
    }
    std::string out = zev(relative).out;
    // The README shows paths as typed from the repository's root.
    for (std::size_t at; (at = out.find(root)) != std::string::npos;) {
      out.erase(at, root.size());
    }
    EXPECT_EQ(out, expected) << fmt::format("{}", fmt::join(*args, " "));
    args.reset();
    expected.clear();
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prompt, 0) == 0) {
      finish();
      std::istringstream words(line.substr(prompt.size()));
      args.emplace();
      for (std::string w; words >> w;) args->push_back(w);
    } else if (line == "```") {
      finish();
    } else if (args) {
      expected += line + "\n";
    }
  }
  EXPECT_EQ(examples, 5U);
}

namespace {

// BRINDLECOT_ZEV_PROGRESS_DELAY_MS: whole milliseconds, anything else the
// default second.
// Records that share one stored range share its outcome: the range is
// decompressed once (a forged index cannot make check decompress one frame
// again for every record), and every key is still named.
TEST(ZevCheck, RecordsSharingAFrameAreEachNamed) {
  ArchiveImage image = make_archive(
      {{"n", 1, Bytes(70000, 'a'), true}, {"n", 2, to_bytes("two")}, {"n", 3, to_bytes("three")}});
  for (EntryRecord& e : image.entries) {
    e.offset = image.entries[0].offset;
    e.comp_size = image.entries[0].comp_size;
    e.flags = image.entries[0].flags;
    e.size = 80000;  // the frame holds 70,000 bytes
  }
  const TempDir dir;
  dir.write("x.zev", image.bytes());
  const Outcome o = zev({"check", "--json", dir.path().string()});
  EXPECT_EQ(o.status, 1);
  const auto lines = json_lines(o.out);
  ASSERT_EQ(lines.size(), 4U) << o.out;
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(lines[k]["key"], fmt::format("n:0x{:08X}", k + 1));
    EXPECT_EQ(lines[k]["message"], lines[0]["message"]);
  }
  EXPECT_EQ(lines[3], Json::parse(R"({"summary":true,"archives":1,"entries":3,"failures":3,)"
                                  R"("skipped":0,"ok":false})"));
}

// Whatever the number of threads, check, extract and pack give the same
// output, messages and status, and pack the same bytes.
TEST(ZevThreads, TheSameOutputOnAnyNumberOfThreads) {
  const TempDir dir;
  for (int i = 0; i < 5; ++i) {
    std::vector<Entry> entries;
    for (std::uint32_t id = 1; id <= 40; ++id) {
      entries.push_back({fmt::format("n{}", i % 2), id,
                         Bytes(100 + id * static_cast<std::uint32_t>(i), 'a'), id % 3 == 0});
    }
    ArchiveImage image = make_archive(entries);
    // Some entries of some archives that do not read.
    if (i % 2 == 1) image.entries[7].comp_size = 100000;
    if (i == 3) image.entries[29].size += 1;
    dir.write(fmt::format("{}.zev", i), image.bytes());
  }
  const std::string d = dir.path().string();
  const TempDir out;
  std::optional<Outcome> check_once;
  std::optional<Outcome> extract_once;
  std::optional<std::string> packed_once;
  for (const char* threads : {"1", "2", "7", "0"}) {
    SCOPED_TRACE(threads);
    const Outcome check = zev({"check", "-j", threads, "--json", d});
    EXPECT_EQ(check.status, 1);
    if (!check_once) check_once = check;
    EXPECT_EQ(check.out, check_once->out);
    EXPECT_EQ(check.err, check_once->err);

    // Each run into a folder of the same name, so that the output is
    // comparable.
    const auto target = out.path() / "x";
    std::filesystem::remove_all(target);
    const Outcome extract =
        zev({"extract", d, "-C", target.string(), "--threads", threads, "--json"});
    EXPECT_EQ(extract.status, 1);
    if (!extract_once) extract_once = extract;
    EXPECT_EQ(extract.out, extract_once->out);
    EXPECT_EQ(extract.err, extract_once->err);

    const auto packed = out.path() / fmt::format("p{}.zev", threads);
    const Outcome pack = zev({"pack", target.string(), "-o", packed.string(), "-j", threads});
    EXPECT_EQ(pack.status, 0) << pack.err;
    const std::string bytes = read_file(packed);
    if (!packed_once) packed_once = bytes;
    EXPECT_EQ(bytes, *packed_once);
  }
  // The summary counts what the runs compared.
  EXPECT_NE(check_once->out.find("\"entries\":200,\"failures\":3"), std::string::npos)
      << check_once->out;
  for (const char* bad : {"257", "-1", "x"}) {
    const Outcome refused = zev({"check", "-j", bad, d});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err.substr(0, refused.err.find('\n')),
              fmt::format("brindlecot-zev: --threads: Value {} not in range 0 to 256", bad));
  }
}

// Nothing mounted is nothing checked: status 1 and one message, which
// names files whose extension differs from "zev" in case only.
TEST(ZevCheck, NothingToCheckIsAFailure) {
  const TempDir empty;
  const TempDir upper;
  upper.write("CORE.ZEV", make_archive({{"n", 1, to_bytes("one")}}).bytes());
  const TempDir skipped;
  skipped.write("bad.zev", Bytes{});
  const struct {
    const TempDir& dir;
    std::string report;
    std::string reason;
  } cases[] = {
      {empty, "archives: 0, entries checked: 0, failures: 0, archives skipped: 0\n",
       "no archive to check: no file named *.zev here opens as one"},
      {upper, "archives: 0, entries checked: 0, failures: 0, archives skipped: 0\n",
       "no archive to check: no file named *.zev here opens as one; not taken: 'CORE.ZEV' (the "
       "extension is matched exactly: \"zev\", in lower case)"},
      {skipped,
       "'" + in_folder(skipped.path().string(), "bad.zev") +
           "': skipped: Could not open ZEV archive " +
           in_folder(skipped.path().string(), "bad.zev") +
           ": IO error: failed to fill whole buffer\n"
           "archives: 0, entries checked: 0, failures: 0, archives skipped: 1\n",
       "no archive to check: no file named *.zev here opens as one"},
  };
  for (const auto& c : cases) {
    const std::string d = c.dir.path().string();
    const Outcome o = zev({"check", d});
    EXPECT_EQ(o.status, 1) << d;
    EXPECT_EQ(o.out, c.report);
    EXPECT_EQ(o.err, "brindlecot-zev: '" + d + "': " + c.reason + "\n");
  }
}

// An archive's name that is not UTF-8 is shown with U+FFFD; its bytes go
// beside it in base64, in every command's JSON, so that a script can open it.
TEST(ZevJson, ArchiveNamesThatAreNotUtf8CarryTheirBytes) {
  BRINDLECOT_SKIP_ON_WINDOWS(posix_only::kNonUtf8);
  const TempDir dir;
  const std::string d = dir.path().string();
  const std::string name = "c\xff.zev";
  dir.write(name, make_archive({{"n", 1, to_bytes("one")}}).bytes());
  dir.write("z\xfe.zev", Bytes{});  // skipped
  const std::string raw = d + "/" + name;
  const std::string shown = d + "/c\xef\xbf\xbd.zev";
  const std::string bytes = brindlecot_tools::base64(raw);
  const auto ls = json_lines(zev({"ls", "--json", d}).out);
  ASSERT_EQ(ls.size(), 2U);
  EXPECT_EQ(ls[0]["archive"], shown);
  EXPECT_EQ(ls[0]["archive_base64"], bytes);
  const auto which = json_lines(zev({"which", "--json", d, "n:0x00000001"}).out);
  ASSERT_EQ(which.size(), 1U);
  EXPECT_EQ(which[0]["holders"][0]["archive_base64"], bytes);
  const auto check = json_lines(zev({"check", "--json", d}).out);
  ASSERT_EQ(check.size(), 2U);
  EXPECT_EQ(check[0]["archive_base64"], brindlecot_tools::base64(d + "/z\xfe.zev"));
  // A UTF-8 name needs no second form.
  const auto plain =
      json_lines(zev({"ls", "--json", std::string(BRINDLECOT_SOURCE_DIR) + "/examples/demo"}).out);
  EXPECT_FALSE(plain[0].contains("archive_base64"));
}

TEST(ZevCheck, ProgressDelayFromTheEnvironment) {
  using std::chrono::milliseconds;
  const std::pair<const char*, milliseconds> cases[] = {
      {"0", milliseconds(0)},        {"250", milliseconds(250)},
      {nullptr, milliseconds(1000)}, {"", milliseconds(1000)},
      {"soon", milliseconds(1000)},  {"-5", milliseconds(1000)},
      {"1.5", milliseconds(1000)},   {" 5", milliseconds(1000)},
      {"5s", milliseconds(1000)},    {"99999999999", milliseconds(1000)},
  };
  for (const auto& [value, delay] : cases) {
    EXPECT_EQ(zev_inspector::progress_delay_from(value), delay) << (value ? value : "unset");
  }
}

}  // namespace
