// The operating-system calls of the core on real files: Chinese names, files replaced whole,
// the system's error texts, and (on Windows) the spellings that name the live database.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <iostream>
#include <set>

#include "storage/backup.h"
#include "test_app.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tallybarn {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::TempDir;
using testing::TestApp;

// The names in `dir`, as UTF-8.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(platform::toPath(dir))) {
    names.insert(platform::fromPath(e.path().filename()));
  }
  return names;
}

TEST(PlatformFiles, ChineseNamesReachTheDiskAsWritten) {
  TempDir tmp;
  const std::string dir = platform::joinPath(tmp.path().string(), "测试数据");
  ASSERT_EQ(createFolders(platform::joinPath(dir, "子目录")), "");
  const std::string csv = platform::joinPath(dir, "商品档案.csv");
  const std::string copy = platform::joinPath(dir, "副本.csv");
  platform::writeWholeFile(csv, "商品编码,商品名称\n");
  platform::durableCopy(csv, copy);

  // Listed by the system, the names are the ones given, not their bytes in another code page.
  EXPECT_EQ(namesIn(tmp.path().string()), (std::set<std::string>{"测试数据"}));
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"子目录", "商品档案.csv", "副本.csv"}));
  EXPECT_EQ(platform::readWholeFile(copy), "商品编码,商品名称\n");
  EXPECT_EQ(platform::readFilePrefix(copy, 12), "商品编码");
  EXPECT_TRUE(platform::sameFile(
      csv, platform::joinPath(platform::joinPath(dir, "子目录"), "../商品档案.csv")));
  EXPECT_FALSE(platform::sameFile(csv, copy));
  EXPECT_FALSE(platform::sameFile(csv, platform::joinPath(dir, "没有.csv")));
  EXPECT_EQ(platform::readWholeFile(platform::joinPath(dir, "没有.csv")), std::nullopt);

  // The program's own storage folder under a Chinese configuration folder.
  testing::setEnv(testing::kConfigDirVar, dir);
  App app;
  app.startup(nullptr);
  EXPECT_EQ(app.dbPath(), platform::joinPath(platform::joinPath(dir, "tallybarn"), "tallybarn.db"));
  EXPECT_TRUE(namesIn(platform::joinPath(dir, "tallybarn")).count("tallybarn.db"));
}

TEST(PlatformFiles, WritesReplaceAnExistingFileWholeAndLeaveNothingBeside) {
  TempDir tmp;
  const std::string dir = tmp.path().string();
  const std::string target = platform::joinPath(dir, "goods.csv");
  const std::string source = platform::joinPath(dir, "source.db");
  platform::writeWholeFile(target, std::string(100000, 'x'));
  platform::writeWholeFile(target, "short\n");
  EXPECT_EQ(platform::readWholeFile(target), "short\n") << "no tail of the longer file";

  platform::writeWholeFile(source, "copied");
  platform::durableCopy(source, target);
  EXPECT_EQ(platform::readWholeFile(target), "copied");
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"goods.csv", "source.db"}));

  EXPECT_EQ(platform::replaceFile(source, target), "");
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"goods.csv"}));
  EXPECT_EQ(platform::readWholeFile(target), "copied");
}

// Streamed in pieces of every size, the file appears only at commit(); given up before, the old
// file stays as it was and nothing is left beside it.
TEST(PlatformFiles, DurableFileAppearsWholeAtCommitOrNotAtAll) {
  TempDir tmp;
  const std::string dir = tmp.path().string();
  const std::string target = platform::joinPath(dir, "库存.csv");
  platform::writeWholeFile(target, "old\n");

  std::string want;
  {
    platform::DurableFile out(target);
    for (size_t n : {size_t{1}, size_t{70000}, size_t{10}, size_t{65536}, size_t{3}}) {
      const std::string piece(n, static_cast<char>('a' + n % 26));
      out.write(piece);
      want += piece;
    }
    EXPECT_EQ(platform::readWholeFile(target), "old\n") << "replaced before commit";
  }
  EXPECT_EQ(platform::readWholeFile(target), "old\n");
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"库存.csv"}));

  platform::DurableFile out(target);
  for (size_t i = 0; i < want.size(); i += 4096) out.write(std::string_view(want).substr(i, 4096));
  out.commit();
  EXPECT_EQ(platform::readWholeFile(target), want);
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"库存.csv"}));
}

#ifndef _WIN32
// Written in place before, an export kept the file's permission bits and wrote through a
// symbolic link; replaced through a sibling it still does both.
TEST(PlatformFiles, DurableFileKeepsPermissionBitsAndLinks) {
  TempDir tmp;
  const fs::path real = tmp.path() / "real.csv";
  const fs::path link = tmp.path() / "link.csv";
  platform::writeWholeFile(real.string(), "old\n");
  fs::permissions(real, fs::perms(0600));
  fs::create_symlink(real, link);
  platform::writeWholeFile(link.string(), "new\n");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(platform::readWholeFile(real.string()), "new\n");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0600));
  EXPECT_EQ(namesIn(tmp.path().string()), (std::set<std::string>{"real.csv", "link.csv"}));
}
#endif

TEST(PlatformFiles, FailuresCarryTheOperationThePathAndTheSystemText) {
  TempDir tmp;
  const std::string dir = tmp.path().string();
  const std::string inMissingFolder = platform::joinPath(platform::joinPath(dir, "无"), "x.csv");
  const std::string missingSource = platform::joinPath(dir, "无.db");
#ifdef _WIN32
  const int missingFile = ERROR_FILE_NOT_FOUND;
#else
  const int missingFile = ENOENT;
#endif
  const std::string noFolder = platform::errorText(testing::kMissingFolderError);
  EXPECT_NE(noFolder, "");
  EXPECT_EQ(errorOf([&] { platform::writeWholeFile(inMissingFolder, "x"); }),
            "open " + inMissingFolder + ": " + noFolder);
  EXPECT_EQ(errorOf([&] { platform::durableCopy(missingSource, inMissingFolder); }),
            "open " + missingSource + ": " + platform::errorText(missingFile));
  EXPECT_EQ(platform::replaceFile(missingSource, inMissingFolder),
            platform::errorText(missingFile));
}

// A file where a folder should be: the system's own text for the failed call (on Windows the
// Win32 error CreateDirectoryW gave, in the user's language, not the C library's English).
TEST(PlatformFiles, AFileInTheWayOfAFolderGetsTheSystemsText) {
  TempDir tmp;
  const std::string file = platform::joinPath(tmp.path().string(), "文件");
  platform::writeWholeFile(file, "x");
#ifdef _WIN32
  const std::string inTheWay = platform::errorText(ERROR_ALREADY_EXISTS);
#else
  const std::string inTheWay = platform::errorText(ENOTDIR);
#endif
  EXPECT_EQ(platform::createFolder(file), inTheWay);
  EXPECT_EQ(createFolders(platform::joinPath(file, "下")), inTheWay);
  EXPECT_EQ(platform::createFolder(tmp.path().string()), "");

  testing::setEnv(testing::kConfigDirVar, file);
  App app;
  EXPECT_EQ(errorOf([&] { app.startup(nullptr); }), "创建数据目录失败: " + inTheWay);
}

TEST(PlatformFiles, RemovingAFile) {
  TempDir tmp;
  const std::string file = platform::joinPath(tmp.path().string(), "旧.db");
  platform::writeWholeFile(file, "x");
  EXPECT_EQ(platform::removeFile(file), "");
  EXPECT_EQ(platform::readWholeFile(file), std::nullopt);
  EXPECT_EQ(platform::removeFile(file), "") << "one already gone is fine";
  EXPECT_NE(platform::removeFile(tmp.path().string()), "") << "a folder is no file";
}

// The bytes are the system's; all that can be checked is that they are fresh each time.
TEST(PlatformRandom, FreshBytesOfTheAskedLength) {
  const std::string a = platform::randomBytes(16), b = platform::randomBytes(16);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
  EXPECT_EQ(platform::randomBytes(600).size(), 600u);
}

#ifdef _WIN32
// Windows names one file in many ways: case is ignored, every long name has a short 8.3 twin,
// and both slashes separate. Each must be known as the live file, or a backup would overwrite
// the database while it is open.
TEST(LiveFileOnWindows, EverySpellingOfTheLiveFileIsRefused) {
  TestApp t;
  t.loginAdmin();
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  auto slashes = [](std::string s) {
    for (char& c : s) c = c == '\\' ? '/' : c;
    return s;
  };
  std::wstring shortName(MAX_PATH, L'\0');
  shortName.resize(
      GetShortPathNameW(platform::toPath(t->dbPath()).c_str(), shortName.data(), MAX_PATH));
  const std::string shortPath = platform::fromPath(shortName);
  ASSERT_FALSE(shortPath.empty());
  // A volume may have short names switched off; then the long name is all there is.
  if (shortPath == t->dbPath()) std::cerr << "no 8.3 names on this volume\n";

  const std::string db = t->dbPath();
  platform::writeWholeFile(db + ".restore", "a restore being staged");
  struct Case {
    std::string spelling, file;
  } cases[] = {
      {upper(db), db},
      {shortPath, db},
      {slashes(db), db},
      {"\\\\?\\" + db, db},
      {upper(db) + "-WAL", db + "-wal"},
      {upper(t->storageDir()) + "\\TallyBarn.DB.RESTORE", db + ".restore"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(sameFile(c.spelling, c.file)) << c.spelling;
    t.dialogs().queueAnswer(c.spelling);
    EXPECT_EQ(errorOf([&] { t->BackupDatabase(); }), "不能备份到正在使用的数据库文件")
        << c.spelling;
  }
  fs::remove(platform::toPath(db + ".restore"));
  for (const std::string& path : {upper(db), shortPath}) {
    t.dialogs().queueAnswer(path);
    EXPECT_EQ(errorOf([&] { t->RestoreDatabase(); }), "不能从正在使用的数据库文件恢复") << path;
  }
  EXPECT_EQ(t.value("PRAGMA integrity_check"), "ok");
}

// A backup chosen over an older file replaces it whole, through a flushed sibling renamed with
// write-through, and leaves no sibling behind.
TEST(LiveFileOnWindows, BackupReplacesAnExistingFile) {
  TestApp t;
  TempDir out;
  t.loginAdmin();
  const std::string target = platform::joinPath(out.path().string(), "备份.db");
  platform::writeWholeFile(target, std::string(1 << 20, 'x'));
  t.dialogs().queueAnswer(target);
  EXPECT_EQ(t->BackupDatabase(), target);
  EXPECT_NO_THROW(checkSQLiteFile(target));
  EXPECT_NO_THROW(checkSoundDatabase(target));
  EXPECT_EQ(namesIn(out.path().string()), (std::set<std::string>{"备份.db"}));
  EXPECT_EQ(t.lastLog(),
            (std::vector<std::string>{"boss", "备份恢复", target, "备份数据库", "成功"}));
}

// The desktop's locale may use a decimal comma; numbers read from files must not follow it.
TEST(PlatformNumbers, ParsedInTheCLocaleWhateverTheUsersLocale) {
  ASSERT_TRUE(std::setlocale(LC_ALL, "German_Germany.1252"));
  EXPECT_EQ(std::atof("2.5"), 2.0) << "the locale reads a decimal comma";
  struct Case {
    const char* text;
    double want;
  } cases[] = {{"2.5", 2.5}, {"-1234.75", -1234.75}, {"1e3", 1000}, {"0.125", 0.125}};
  for (const auto& c : cases) EXPECT_EQ(platform::parseCDouble(c.text), c.want) << c.text;
  std::setlocale(LC_ALL, "C");
}
#endif

}  // namespace
}  // namespace tallybarn
