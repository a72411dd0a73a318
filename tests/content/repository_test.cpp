// SPDX-License-Identifier: MIT
#include "brindlecot_content/repository.hpp"

#include <unistd.h>

#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "archive_builder.hpp"
#include "chat_pose_table_builder.hpp"

namespace {

using namespace brindlecot_fixtures;
using brindlecot_content::repository::ContentRepository;
using brindlecot_content::repository::kLogTarget;
namespace repo = brindlecot_content::repository;

constexpr std::uint32_t kChatPoseId = 0x0E000007;

// Captures the records of a logger registered under `name` (the
// repository's target unless said otherwise) as lines of `pattern` while
// alive.
class CapturedLog {
 public:
  explicit CapturedLog(spdlog::level::level_enum level = spdlog::level::info,
                       std::string name = std::string(kLogTarget), const char* pattern = "%l|%v")
      : name_(std::move(name)) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out_);
    sink->set_pattern(pattern);
    auto logger = std::make_shared<spdlog::logger>(name_, sink);
    logger->set_level(level);
    spdlog::drop(name_);
    spdlog::register_logger(logger);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  ~CapturedLog() { spdlog::drop(name_); }
  std::string text() const { return out_.str(); }

 private:
  std::string name_;
  std::ostringstream out_;
};

// An archive holding one namespace per label, each with one entry.
Bytes archive_with(const std::vector<std::string>& labels) {
  std::vector<Entry> entries;
  entries.reserve(labels.size());
  for (const auto& label : labels) entries.push_back({label, 1, to_bytes(label)});
  return make_archive(entries).bytes();
}

// Which archive each mounted source is, told by its last known label.
std::vector<std::string> mount_order(const ContentRepository& repo) {
  std::vector<std::string> order;
  order.reserve(repo.sources().size());
  for (const auto& source : repo.sources()) {
    order.emplace_back("?");
    for (const char* label : {"a1", "b1", "b2", "c1", "m1"}) {
      if (source->has_namespace(label)) order.back() = label;
    }
  }
  return order;
}

TEST(ZevPathRules, ExtensionAndZevVariant) {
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
    EXPECT_EQ(repo::with_zev_extension(c.path).native(), c.variant) << c.path;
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
  EXPECT_EQ(mount_order(*repoOrErr), (std::vector<std::string>{"b2", "a1", "c1"}));
  EXPECT_EQ(repoOrErr->source_label(), dir.path().string());
  const std::string d = dir.path().string();
  EXPECT_EQ(log.text(), "info|Mounted content source " + d + "/b.zev with namespaces [b1, b2]\n" +
                            "info|Mounted content source " + d + "/a.zev with namespaces [a1]\n" +
                            "info|Mounted content source " + d + "/c.zev with namespaces [c1]\n");
}

TEST(ContentRepositoryDir, MoreNamespacesWinASharedKey) {
  const TempDir dir;
  const Bytes table_a = ChatPoseTableBuilder().pose("from", "a").build();
  const Bytes table_b = ChatPoseTableBuilder().pose("from", "b").build();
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
  std::filesystem::create_directory(dir.path() / "sub.zev");
  std::filesystem::create_directory(dir.path() / "deep");
  dir.write("deep/inner.zev", archive_with({"c1"}));  // never entered
  const CapturedLog log;
  auto repoOrErr = ContentRepository::from_zev_dir(dir.path());
  ASSERT_TRUE(repoOrErr) << repoOrErr.error().message();
  EXPECT_EQ(mount_order(*repoOrErr), (std::vector<std::string>{"m1"}));

  // Warnings come in listing order, so compare them as a set of lines.
  const std::string d = dir.path().string();
  std::multiset<std::string> lines;
  std::istringstream in(log.text());
  for (std::string line; std::getline(in, line);) lines.insert(line);
  EXPECT_EQ(lines,
            (std::multiset<std::string>{
                "warning|Could not open ZEV archive " + d +
                    "/broken.zev: IO error: failed to fill whole buffer",
                "warning|Skipping ZEV archive " + d + "/empty.zev because it exposes no namespaces",
                "warning|Could not open ZEV archive " + d +
                    "/sub.zev: IO error: Is a directory (os error 21)",
                "info|Mounted content source " + d + "/m.zev with namespaces [m1]",
            }));
}

TEST(ContentRepositoryDir, MountRecordOnlyWhenInfoIsEnabled) {
  const TempDir dir;
  dir.write("a.zev", archive_with({"a1"}));
  dir.write("bad.zev", Bytes{});
  const CapturedLog log(spdlog::level::warn);
  ASSERT_TRUE(ContentRepository::from_zev_dir(dir.path()));
  EXPECT_EQ(log.text(), "warning|Could not open ZEV archive " + dir.path().string() +
                            "/bad.zev: IO error: failed to fill whole buffer\n");
}

// The library configures no logging: its records go to whichever logger the
// application registered nearest above the repository's target, under the
// repository's own name.
TEST(ContentRepositoryLog, RecordsGoToTheNearestRegisteredEnclosingTarget) {
  const TempDir dir;
  const auto archive = dir.write("a.zev", archive_with({"a1"}));
  const std::string mounted = "brindlecot_content::repository|Mounted content source " +
                              archive.string() + " with namespaces [a1]\n";
  const struct {
    const char* registered;
    std::string captured;
  } cases[] = {
      {"brindlecot_content::repository", mounted},
      {"brindlecot_content", mounted},
      {"", mounted},
      {"brindlecot_content::repository::more", ""},
      {"brindlecot_contentx", ""},
      {"brindlecot", ""},
  };
  for (const auto& c : cases) {
    const CapturedLog log(spdlog::level::info, c.registered, "%n|%v");
    ASSERT_TRUE(ContentRepository::from_zev_path(archive));
    EXPECT_EQ(log.text(), c.captured) << "registered under '" << c.registered << "'";
  }

  // The nearest one wins, and its level applies.
  {
    const CapturedLog outer(spdlog::level::info, "brindlecot_content", "%n|%v");
    const CapturedLog inner(spdlog::level::warn, std::string(kLogTarget), "%n|%v");
    ASSERT_TRUE(ContentRepository::from_zev_path(archive));
    EXPECT_EQ(outer.text(), "");
    EXPECT_EQ(inner.text(), "");
  }

  // spdlog's default logger belongs to the application, even under the root
  // name, as spdlog's own one is.
  const auto previous_default = spdlog::default_logger();
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out);
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("", sink));
  ASSERT_TRUE(ContentRepository::from_zev_path(archive));
  spdlog::set_default_logger(previous_default);
  EXPECT_EQ(out.str(), "");
}

TEST(ContentRepositoryDir, EmptyDirectoryAndErrors) {
  const TempDir dir;
  auto repoOrErr = ContentRepository::from_zev_dir(dir.path());
  ASSERT_TRUE(repoOrErr);
  EXPECT_TRUE(repoOrErr->sources().empty());

  const auto file = dir.write("plain", Bytes{1});
  repoOrErr = ContentRepository::from_zev_dir(file);
  ASSERT_FALSE(repoOrErr);
  EXPECT_EQ(repoOrErr.error().chain(),
            (std::vector<std::string>{"Expected an ZEV directory but " + file.string() +
                                      " is not a directory."}));

  repo::SourceList sources;
  auto scanOrErr = repo::discover_zev_mounts_in_dir(file, sources);
  ASSERT_FALSE(scanOrErr);
  EXPECT_EQ(scanOrErr.error().chain(),
            (std::vector<std::string>{"Could not enumerate ZEV archives under " + file.string() +
                                      ": Not a directory (os error 20)"}));
}

TEST(ContentRepositoryDir, NonUtf8NamesWorkAndDisplayLossily) {
  const TempDir dir;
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
  dir.write("base.txt", Bytes{1, 2, 3});
  const CapturedLog log;
  for (const char* given : {"base", "base.txt", "base.zev"}) {
    auto repoOrErr = ContentRepository::from_zev_path(dir.path() / given);
    ASSERT_TRUE(repoOrErr) << given << ": " << repoOrErr.error().message();
    EXPECT_EQ(repoOrErr->source_label(), archive.string()) << given;
    EXPECT_EQ(mount_order(*repoOrErr), (std::vector<std::string>{"a1"}));
  }
  EXPECT_EQ(log.text(), std::string("info|Mounted content source ") + archive.string() +
                            " with namespaces [a1]\n" + "info|Mounted content source " +
                            archive.string() + " with namespaces [a1]\n" +
                            "info|Mounted content source " + archive.string() +
                            " with namespaces [a1]\n");
}

TEST(ContentRepositoryPath, FailureMessages) {
  const TempDir dir;
  dir.write("corrupt.zev", Bytes(24, 0));
  dir.write("empty.zev", make_archive({}).bytes());
  std::filesystem::create_directory(dir.path() / "folder.zev");
  const std::string d = dir.path().string();
  const struct {
    const char* given;
    std::string message;
  } cases[] = {
      {"base.ZEV", "Could not resolve an ZEV archive from " + d + "/base.ZEV."},
      {"nothing", "Could not resolve an ZEV archive from " + d + "/nothing."},
      {"missing.zev", "Could not open ZEV archive " + d + "/missing.zev: Failed to open file at " +
                          d + "/missing.zev: No such file or directory (os error 2)"},
      {"corrupt.zev",
       "Could not open ZEV archive " + d + "/corrupt.zev: Invalid magic for format: ZEV"},
      {"corrupt",
       "Could not open ZEV archive " + d + "/corrupt.zev: Invalid magic for format: ZEV"},
      {"empty.zev", "ZEV archive " + d + "/empty.zev exposes no namespaces."},
      {"folder",
       "Could not open ZEV archive " + d + "/folder.zev: IO error: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto repoOrErr = ContentRepository::from_zev_path(dir.path() / c.given);
    ASSERT_FALSE(repoOrErr) << c.given;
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
  ASSERT_EQ(repoOrErr->sources().size(), 1U);
  // The mounted source is the archive reader itself.
  ASSERT_NE(repoOrErr->sources().archive(0), nullptr);
  EXPECT_EQ(
      static_cast<const brindlecot_dat::ResourceSource*>(repoOrErr->sources().archive(0).get()),
      repoOrErr->sources()[0].get());

  const std::string d = dir.path().string();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : skipped) got.emplace_back(s.path.string(), s.reason);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {d + "/a.zev", "Could not open ZEV archive " + d +
                                        "/a.zev: IO error: failed to fill whole buffer"},
                     {d + "/broken.zev", "Could not open ZEV archive " + d +
                                             "/broken.zev: IO error: failed to fill whole buffer"},
                     {d + "/empty.zev",
                      "Skipping ZEV archive " + d + "/empty.zev because it exposes no namespaces"},
                 }));
}
