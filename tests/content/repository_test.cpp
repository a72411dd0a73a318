// SPDX-License-Identifier: MIT
#include "brindlecot_content/repository.hpp"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_content/log.hpp"
#include "chat_pose_table_builder.hpp"
#include "platform.hpp"
#include "skip.hpp"

namespace {

using namespace brindlecot_fixtures;
using brindlecot_content::LogLevel;
using brindlecot_content::repository::ContentRepository;
namespace repo = brindlecot_content::repository;

// The entry id under which the catalog tests store their table, in the namespace eor/portal. The
// debug record expected further down spells it out as 0x0E000007, so the two must change together.
constexpr std::uint32_t kChatPoseId = 0x0E000007;

// Sets a sink that wants the records of `least` and above while alive and
// captures them as "level|message" lines, or "target|message" ones.
class CapturedLog {
 public:
  // Chooses the first field of each captured line. The level and the target are never shown
  // together, so a test that checks the target says nothing about the level.
  enum class Show { level, target };

  // Capturing starts here, so an object must exist before the call whose records it should see.
  // The test keeps its own handle on the sink, which is how text() reads what the library wrote
  // into it.
  explicit CapturedLog(LogLevel least = LogLevel::info, Show show = Show::level)
      : sink_(std::make_shared<Sink>(least, show)) {
    brindlecot_content::set_log_sink(sink_);
  }
  // A copy would share the sink, and whichever of the two died first would unset it while the
  // other still expected records.
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  // Unsets the sink instead of putting an earlier one back, so captures must not overlap: the end
  // of one would silence the other. Tests that need two put the first in a block of its own.
  ~CapturedLog() { brindlecot_content::set_log_sink(nullptr); }
  std::string text() const { return sink_->out.str(); }

 private:
  struct Sink final : brindlecot_content::LogSink {
    Sink(LogLevel least_level, Show shown) : least(least_level), show(shown) {}
    // The target is ignored, so only the level filters. The comparison needs LogLevel to rise with
    // severity: with a least level of warn, error passes too and info does not.
    bool enabled(std::string_view /*target*/, LogLevel level) const override {
      return level >= least;
    }
    void write(std::string_view target, LogLevel level, std::string_view message) override {
      if (show == Show::target) {
        out << target;
      } else {
        // Indexed by the numeric value of the level, so the order must match LogLevel, counted
        // from 0. For example, warn must be 3 to give "warning"; a level added in the middle would
        // shift the words after it.
        static constexpr const char* kWords[] = {"trace", "debug", "info", "warning", "error"};
        out << kWords[static_cast<int>(level)];
      }
      out << '|' << message << '\n';
    }
    LogLevel least;
    Show show;
    std::ostringstream out;
  };
  std::shared_ptr<Sink> sink_;
};

// An archive holding one namespace per label, each with one entry.
Bytes archive_with(const std::vector<std::string>& labels) {
  std::vector<Entry> entries;
  entries.reserve(labels.size());
  // The id can be 1 throughout because the labels keep the entries apart. The label doubles as the
  // entry's contents.
  for (const auto& label : labels) entries.push_back({label, 1, to_bytes(label)});
  return make_archive(entries).bytes();
}

// Which archive each mounted source is, told by its last known label.
std::vector<std::string> mount_order(const ContentRepository& repo) {
  std::vector<std::string> order;
  order.reserve(repo.sources().size());
  for (const auto& source : repo.sources()) {
    // Every source gets a place even if it has none of the labels below, so an unexpected mount
    // shows up as "?" in the comparison instead of vanishing from it.
    order.emplace_back("?");
    // A later match overwrites an earlier one, so the archive with b1 and b2 is reported as b2. A
    // label used by a new test has to be added here, or its source stays "?".
    for (const char* label : {"a1", "b1", "b2", "c1", "m1"}) {
      if (source->has_namespace(label)) order.back() = label;
    }
  }
  return order;
}

TEST(ZevPathRules, ExtensionAndZevVariant) {
  // No extension and an empty one differ: "base" gives nullopt, "foo." gives "". Only the last
  // extension is replaced, so "a.b.c" becomes "a.b.zev", and a leading dot starts none, so ".zev"
  // becomes ".zev.zev". A trailing slash or "/." is dropped first, while paths that end in ".." or
  // are just "/" have no file name to extend and come back unchanged.
  const struct {
    const char* path;
    std::optional<std::string> extension;
    const char* variant;
  } cases[] = {
      {"base", std::nullopt, "base.zev"}, {"base.txt", "txt", "base.zev"},
      {"a.b.c", "c", "a.b.zev"},          {"foo.", "", "foo.zev"},
      {".zev", std::nullopt, ".zev.zev"}, {"dir/", std::nullopt, "dir.zev"},
      {"dir/x.zev/", "zev", "dir/x.zev"}, {"dir/.", std::nullopt, "dir.zev"},
      {"up/..", std::nullopt, "up/.."},   {"..", std::nullopt, ".."},
      {"/", std::nullopt, "/"},           {"d.d/base", std::nullopt, "d.d/base.zev"},
      {"x.ZEV", "ZEV", "x.zev"},          {"x.zev", "zev", "x.zev"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repo::zev_extension_of(c.path), c.extension) << c.path;
    // Compared as text because path equality goes by components and would overlook a doubled
    // separator.
    EXPECT_EQ(repo::with_zev_extension(c.path).string(), c.variant) << c.path;
  }
}

TEST(ContentRepositoryDir, MountsByNamespaceCountThenName) {
  const TempDir dir;
  // Written in an order unlike the expected one: the listing order must not matter.
  dir.write("c.zev", archive_with({"c1"}));
  dir.write("a.zev", archive_with({"a1"}));
  dir.write("b.zev", archive_with({"b1", "b2"}));
  const CapturedLog log;
  auto repoOrErr = ContentRepository::from_zev_dir(dir.path());
  ASSERT_TRUE(repoOrErr) << repoOrErr.error().message();
  // b.zev has two namespaces and so comes first; a.zev and c.zev tie at one each, and the name
  // decides between them.
  EXPECT_EQ(mount_order(*repoOrErr), (std::vector<std::string>{"b2", "a1", "c1"}));
  EXPECT_EQ(repoOrErr->source_label(), dir.path().string());
  const std::string d = dir.path().string();
  // The whole text is compared, so the records must follow the mount order too, and no other
  // record at info or above may appear.
  EXPECT_EQ(log.text(),
            "info|Mounted content source " + in_folder(d, "b.zev") + " with namespaces [b1, b2]\n" +
                "info|Mounted content source " + in_folder(d, "a.zev") + " with namespaces [a1]\n" +
                "info|Mounted content source " + in_folder(d, "c.zev") + " with namespaces [c1]\n");
}

TEST(ContentRepositoryDir, MoreNamespacesWinASharedKey) {
  const TempDir dir;
  const Bytes table_a = ChatPoseTableBuilder().pose("from", "a").build();
  const Bytes table_b = ChatPoseTableBuilder().pose("from", "b").build();
  // Both archives hold the same key with a different pose. The empty entry in "other" is there
  // only to give b.zev a second namespace, which puts it ahead of a.zev despite its name, so its
  // table must answer with "b".
  dir.write("a.zev", make_archive({{"eor/portal", kChatPoseId, table_a}}).bytes());
  dir.write("b.zev",
            make_archive({{"eor/portal", kChatPoseId, table_b}, {"other", 1, {}}}).bytes());
  auto repoOrErr = ContentRepository::from_zev_dir(dir.path());
  ASSERT_TRUE(repoOrErr);
  auto catalogOrErr = repoOrErr->read_soul_emote_catalog();
  ASSERT_TRUE(catalogOrErr) << catalogOrErr.error().message();
  EXPECT_EQ(catalogOrErr->resolve("from")->pose, "b");
}

TEST(ContentRepositoryDir, PassesOverWhatItCannotMount) {
  const TempDir dir;
  dir.write("m.zev", archive_with({"m1"}));
  dir.write("x.ZEV", archive_with({"a1"}));          // case-sensitive: not an archive
  dir.write("broken.zev", Bytes{'Z', 'E', 'V'});     // too short
  dir.write("empty.zev", make_archive({}).bytes());  // no namespaces
  // A folder whose name ends in .zev is still tried as an archive and earns a warning, whereas
  // "deep" does not match and is passed over without a record.
  std::filesystem::create_directory(dir.path() / "sub.zev");
  std::filesystem::create_directory(dir.path() / "deep");
  dir.write("deep/inner.zev", archive_with({"c1"}));  // never entered
  const CapturedLog log;
  auto repoOrErr = ContentRepository::from_zev_dir(dir.path());
  ASSERT_TRUE(repoOrErr) << repoOrErr.error().message();
  EXPECT_EQ(mount_order(*repoOrErr), (std::vector<std::string>{"m1"}));

  // Warnings come in listing order, so compare them as a set of lines.
  const std::string d = dir.path().string();
  // A multiset keeps repeated lines, so a warning written twice would fail the comparison.
  std::multiset<std::string> lines;
  std::istringstream in(log.text());
  for (std::string line; std::getline(in, line);) lines.insert(line);
  EXPECT_EQ(lines,
            (std::multiset<std::string>{
                "warning|Could not open ZEV archive " + in_folder(d, "broken.zev") +
                    ": IO error: failed to fill whole buffer",
                "warning|Skipping ZEV archive " + in_folder(d, "empty.zev") +
                    " because it exposes no namespaces",
                "warning|Could not open ZEV archive " + in_folder(d, "sub.zev") + ": " +
                    folder_as_archive_error(in_folder(d, "sub.zev")),
                "info|Mounted content source " + in_folder(d, "m.zev") + " with namespaces [m1]",
            }));
}

TEST(ContentRepositoryDir, MountRecordOnlyWhenInfoIsEnabled) {
  const TempDir dir;
  dir.write("a.zev", archive_with({"a1"}));
  // The unreadable archive proves that the sink is receiving records, so the missing mount record
  // can only be due to its level.
  dir.write("bad.zev", Bytes{});
  const CapturedLog log(LogLevel::warn);
  ASSERT_TRUE(ContentRepository::from_zev_dir(dir.path()));
  EXPECT_EQ(log.text(), "warning|Could not open ZEV archive " +
                            in_folder(dir.path().string(), "bad.zev") +
                            ": IO error: failed to fill whole buffer\n");
}

// The library configures no logging: its records go to the sink the
// application set, under the repository's target, and with none set nowhere.
// Which targets a filter covers is the application's rule (the tool's is
// tested with its filter).
TEST(ContentRepositoryLog, RecordsGoToTheSetSinkUnderTheRepositoryTarget) {
  const TempDir dir;
  const auto archive = dir.write("a.zev", archive_with({"a1"}));
  {
    // The block ends the capture, which unsets the sink before the second mount below.
    const CapturedLog log(LogLevel::info, CapturedLog::Show::target);
    ASSERT_TRUE(ContentRepository::from_zev_path(archive));
    EXPECT_EQ(log.text(), "brindlecot_content::repository|Mounted content source " +
                              archive.string() + " with namespaces [a1]\n");
  }
  // None set: the mount still succeeds, and nothing is asked or written.
  ASSERT_TRUE(ContentRepository::from_zev_path(archive));
}

// Which source served the key, at debug level only.
TEST(ContentRepositoryLog, TheResolvedRecordIsADebugRecord) {
  const TempDir dir;
  const Bytes table = ChatPoseTableBuilder().pose("from", "a").build();
  dir.write("a.zev",
            make_archive({{"eor/portal", kChatPoseId, table, false, /*fallback=*/true}}).bytes());
  // Opened before either capture starts, so the mount record is in neither text.
  auto repoOrErr = ContentRepository::from_zev_dir(dir.path());
  ASSERT_TRUE(repoOrErr) << repoOrErr.error().message();
  {
    const CapturedLog log(LogLevel::info);
    ASSERT_TRUE(repoOrErr->read_soul_emote_catalog());
    EXPECT_EQ(log.text(), "");
  }
  const CapturedLog log(LogLevel::debug);
  // The catalog is read a second time, and the key must be resolved and recorded again. The
  // "(fallback entry)" ending comes from the fallback flag set on the entry above.
  ASSERT_TRUE(repoOrErr->read_soul_emote_catalog());
  EXPECT_EQ(log.text(), "debug|Resolved eor/portal:0x0E000007 from " +
                            in_folder(dir.path().string(), "a.zev") + " (fallback entry)\n");
}

TEST(ContentRepositoryDir, EmptyDirectoryAndErrors) {
  const TempDir dir;
  // A directory without archives is a success with an empty source list, not an error.
  auto repoOrErr = ContentRepository::from_zev_dir(dir.path());
  ASSERT_TRUE(repoOrErr);
  EXPECT_TRUE(repoOrErr->sources().empty());

  const auto file = dir.write("plain", Bytes{1});
  repoOrErr = ContentRepository::from_zev_dir(file);
  ASSERT_FALSE(repoOrErr);
  EXPECT_EQ(repoOrErr.error().chain(),
            (std::vector<std::string>{"Expected an ZEV directory but " + file.string() +
                                      " is not a directory."}));

  // Calling the scan directly bypasses the directory check that from_zev_dir reported above, so
  // here the failure comes from the listing itself and carries the system's own text.
  repo::SourceList sources;
  auto scanOrErr = repo::discover_zev_mounts_in_dir(file, sources);
  ASSERT_FALSE(scanOrErr);
  EXPECT_EQ(scanOrErr.error().chain(),
            (std::vector<std::string>{"Could not enumerate ZEV archives under " + file.string() +
                                      ": " + not_a_folder_error()}));
}

TEST(ContentRepositoryDir, NonUtf8NamesWorkAndDisplayLossily) {
  BRINDLECOT_SKIP_ON_WINDOWS(posix_only::kNonUtf8);
  const TempDir dir;
  // The bytes 0xFF and 0xFE never occur in UTF-8. The raw names must still open the folder and the
  // archive, while labels and records show each bad byte as U+FFFD, encoded as EF BF BD.
  const std::filesystem::path sub = dir.path() / "d\xFF";
  std::filesystem::create_directory(sub);
  write_file(sub / "\xFE.zev", archive_with({"a1"}));
  const CapturedLog log;
  auto repoOrErr = ContentRepository::from_zev_dir(sub);
  ASSERT_TRUE(repoOrErr);
  EXPECT_EQ(mount_order(*repoOrErr), (std::vector<std::string>{"a1"}));
  const std::string shown = dir.path().string() + "/d\xEF\xBF\xBD";
  EXPECT_EQ(repoOrErr->source_label(), shown);
  EXPECT_EQ(log.text(),
            "info|Mounted content source " + shown + "/\xEF\xBF\xBD.zev with namespaces [a1]\n");
}

TEST(ContentRepositoryPath, ResolvesTheZevVariant) {
  const TempDir dir;
  const auto archive = dir.write("base.zev", archive_with({"a1"}));
  // This file exists, yet "base.txt" must still lead to base.zev: the variant is used, not the
  // file that was named.
  dir.write("base.txt", Bytes{1, 2, 3});
  const CapturedLog log;
  for (const char* given : {"base", "base.txt", "base.zev"}) {
    auto repoOrErr = ContentRepository::from_zev_path(dir.path() / given);
    ASSERT_TRUE(repoOrErr) << given << ": " << repoOrErr.error().message();
    EXPECT_EQ(repoOrErr->source_label(), archive.string()) << given;
    EXPECT_EQ(mount_order(*repoOrErr), (std::vector<std::string>{"a1"}));
  }
  // One capture spans the loop, so the three mounts leave three equal records, each naming the
  // archive found and not the path given.
  EXPECT_EQ(log.text(), std::string("info|Mounted content source ") + archive.string() +
                            " with namespaces [a1]\n" + "info|Mounted content source " +
                            archive.string() + " with namespaces [a1]\n" +
                            "info|Mounted content source " + archive.string() +
                            " with namespaces [a1]\n");
}

TEST(ContentRepositoryPath, FailureMessages) {
  const TempDir dir;
  // Long enough to get past the short read that a 3-byte file fails on, so that the check of the
  // magic is what rejects it.
  dir.write("corrupt.zev", Bytes(24, 0));
  dir.write("empty.zev", make_archive({}).bytes());
  std::filesystem::create_directory(dir.path() / "folder.zev");
  const std::string d = dir.path().string();
  // A path that already ends in .zev is opened as it is, so "missing.zev" reports the failed open,
  // while "nothing" reports that no archive was resolved. "corrupt" names corrupt.zev, the file
  // actually tried. An archive without namespaces, which a directory scan merely skips, is an
  // error here.
  const struct {
    const char* given;
    std::string message;
  } cases[] = {
      {"base.ZEV", "Could not resolve an ZEV archive from " + in_folder(d, "base.ZEV") + "."},
      {"nothing", "Could not resolve an ZEV archive from " + in_folder(d, "nothing") + "."},
      {"missing.zev", "Could not open ZEV archive " + in_folder(d, "missing.zev") +
                          ": Failed to open file at " + in_folder(d, "missing.zev") + ": " +
                          missing_file_error()},
      {"corrupt.zev", "Could not open ZEV archive " + in_folder(d, "corrupt.zev") +
                          ": Invalid magic for format: ZEV"},
      {"corrupt", "Could not open ZEV archive " + in_folder(d, "corrupt.zev") +
                      ": Invalid magic for format: ZEV"},
      {"empty.zev", "ZEV archive " + in_folder(d, "empty.zev") + " exposes no namespaces."},
      {"folder", "Could not open ZEV archive " + in_folder(d, "folder.zev") + ": " +
                     folder_as_archive_error(in_folder(d, "folder.zev"))},
  };
  for (const auto& c : cases) {
    auto repoOrErr = ContentRepository::from_zev_path(dir.path() / c.given);
    ASSERT_FALSE(repoOrErr) << c.given;
    // The chain must hold exactly one message, so the cause is part of that text and not a further
    // link.
    EXPECT_EQ(repoOrErr.error().chain(), std::vector<std::string>{c.message}) << c.given;
  }
}

}  // namespace

TEST(ContentRepositoryDir, ListsWhatItSkippedAndKeepsTheReaders) {
  const TempDir dir;
  dir.write("m.zev", archive_with({"m1"}));
  dir.write("broken.zev", Bytes{'Z', 'E', 'V'});
  dir.write("empty.zev", make_archive({}).bytes());
  dir.write("a.zev", Bytes{});
  repo::SkipList skipped;
  auto repoOrErr = ContentRepository::from_zev_dir(dir.path(), skipped);
  ASSERT_TRUE(repoOrErr) << repoOrErr.error().message();
  // Stops the test unless there is exactly one source, since index 0 is used below.
  ASSERT_EQ(repoOrErr->sources().size(), 1U);
  // The mounted source is the archive reader itself.
  ASSERT_NE(repoOrErr->sources().archive(0), nullptr);
  // The cast brings both pointers to the same base type, so this compares identity: an index must
  // mean the same mount in archive() and in operator[].
  EXPECT_EQ(
      static_cast<const brindlecot_dat::ResourceSource*>(repoOrErr->sources().archive(0).get()),
      repoOrErr->sources()[0].get());

  const std::string d = dir.path().string();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : skipped) got.emplace_back(s.path.string(), s.reason);
  // Order counts here, unlike for the warnings: the list is expected by name, a, broken, empty,
  // although a.zev was written last. The mounted m.zev must not be in it.
  EXPECT_EQ(
      got,
      (std::vector<std::pair<std::string, std::string>>{
          {in_folder(d, "a.zev"), "Could not open ZEV archive " + in_folder(d, "a.zev") +
                                      ": IO error: failed to fill whole buffer"},
          {in_folder(d, "broken.zev"), "Could not open ZEV archive " + in_folder(d, "broken.zev") +
                                           ": IO error: failed to fill whole buffer"},
          {in_folder(d, "empty.zev"), "Skipping ZEV archive " + in_folder(d, "empty.zev") +
                                          " because it exposes no namespaces"},
      }));
}
