// The run's summary file: saved whole, or the run hears why it is not, and no older summary
// stays behind to pass for the run's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "app/core/tests/AppTestSupport.h"
#include "app/headless/detail/SummaryFile.h"
#include "geometry/foundation/tests/FileSizeLimit.h"

namespace {

using app_testing::ReadText;
using app_testing::WriteText;
using headless_detail::SaveSummary;

mode_t KindOf(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

}  // namespace

TEST(SummaryFile, ASavedSummaryReplacesTheOlderOne) {
  QTemporaryDir dir;
  const QString path = dir.filePath("summary.txt");
  ASSERT_TRUE(WriteText(path, "older summary"));
  QString why;
  EXPECT_TRUE(SaveSummary(path, "Orvane headless scan: OK\n", why));
  EXPECT_EQ(ReadText(path), "Orvane headless scan: OK\n");
  EXPECT_EQ(why, "");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{"summary.txt"});
}

// Saves under a file-size limit smaller than the summary, as on a full disk (in a child
// process, which alone has the limit).
bool SaveOnAFullDisk(const QString& path, const QByteArray& text, QString& why) {
  QTemporaryDir answer;
  const QString said = answer.filePath("why");
  const int saved = rir_test::RunWithFileSizeLimit(4096, false, [&] {
    QString w;
    const bool ok = SaveSummary(path, text, w);
    return WriteText(said, w.toUtf8()) ? (ok ? 1 : 0) : 2;
  });
  why = QString::fromUtf8(ReadText(said));
  return saved != 0;
}

// A summary that cannot be saved says so, naming the file and the reason, and the older summary
// (a file, or a link to one) goes: it once stayed as if it were this run's. What stands at the
// temporary names, and what a link named, stays.
TEST(SummaryFile, ASummaryThatCannotBeSavedSaysWhyAndTakesTheOlderOneAway) {
  struct Case {
    const char* what;
    bool olderIsLink, namesTaken, diskFull;
    const char* reason;  // after "<path> not saved: <path>"
  };
  const Case cases[] = {
      {"every temporary name taken", false, true, false,
       ".tmp-15: File exists (every temporary name is taken); the older summary.txt was removed"},
      {"every temporary name taken, the older one a link", true, true, false,
       ".tmp-15: File exists (every temporary name is taken); the older summary.txt was removed"},
      {"a full disk", false, false, true,
       ".tmp-0: File too large; the older summary.txt was removed"},
  };
  const QByteArray text = "Orvane headless scan: OK\n" + QByteArray(20000, 's');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString path = dir.filePath("summary.txt");
    const QString elsewhere = dir.filePath("kept.txt");
    ASSERT_TRUE(WriteText(elsewhere, "older summary"));
    if (c.olderIsLink)
      ASSERT_TRUE(QFile::link(elsewhere, path));
    else
      ASSERT_TRUE(WriteText(path, "older summary"));
    QStringList left{"kept.txt"};
    for (int n = 0; c.namesTaken && n < 16; ++n) {
      left << "summary.txt.tmp-" + QString::number(n);
      ASSERT_TRUE(QFile::link(elsewhere, dir.filePath(left.back())));
    }
    QString why;
    EXPECT_FALSE(c.diskFull ? SaveOnAFullDisk(path, text, why) : SaveSummary(path, text, why));
    EXPECT_EQ(why, path + " not saved: " + path + c.reason);
    EXPECT_EQ(KindOf(path), mode_t(0)) << "the older summary stayed";
    EXPECT_EQ(ReadText(elsewhere), "older summary");
    left.sort();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                         QDir::Name),
              left);
  }
}

// A pipe at the name that no program reads: the save fails at once, naming it, and the pipe
// stays (it is no older summary). It once held the run for ever.
TEST(SummaryFile, APipeThatNoProgramReadsFailsAtOnceAndStays) {
  QTemporaryDir dir;
  const QString path = dir.filePath("summary.txt");
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  std::atomic<bool> done{false};
  bool saved = true;
  QString why;
  std::thread saver([&] {
    saved = SaveSummary(path, "Orvane headless scan: OK\n", why);
    done = true;
  });
  for (int waited = 0; !done && waited < 1000; ++waited) usleep(10000);
  const bool ended = done;
  // A save still waiting is let go, so that the test ends.
  const int release =
      ended ? -1 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
  saver.join();
  if (release >= 0) ::close(release);
  EXPECT_TRUE(ended) << "the save waited for a reader";
  EXPECT_FALSE(saved);
  EXPECT_EQ(why, path + " not saved: " + path +
                     ": No such device or address (a pipe that no program reads)");
  EXPECT_EQ(KindOf(path), mode_t(S_IFIFO));
}
