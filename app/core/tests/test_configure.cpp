#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/Configure.h"
#include "app/core/tests/AppTestSupport.h"
#include "scan/utils/tests/XmlNestingShapes.h"

using app_testing::ReadText;
using app_testing::TempHome;
using app_testing::WriteText;

namespace {

struct FileCase {
  const char* label;
  const char* xml;  // nullptr: no file
  const char* name;
  const char* expected;  // nullptr: absent (the default comes back)
};

TEST(Configure, ReadsTheFileAsOneSettingPerChildOfTheRoot) {
  const FileCase cases[] = {
      {"duplicate tags: the last wins", "<c><a>1</a><a>2</a></c>", "a", "2"},
      {"element without text", "<c><timestampFlag/></c>", "timestampFlag", ""},
      {"root of any name", "<settings><title>T</title></settings>", "title", "T"},
      {"non-ASCII UTF-8", "<c><title>Caf\xc3\xa9 \xe6\x89\xab\xe6\x8f\x8f</title></c>", "title",
       "Caf\xc3\xa9 \xe6\x89\xab\xe6\x8f\x8f"},
      {"entities decoded", "<c><t>a&amp;b</t></c>", "t", "a&b"},
      {"deeper elements carry nothing", "<c><a><b>1</b></a></c>", "b", nullptr},
      {"no root", "<?xml version=\"1.0\"?>", "a", nullptr},
      {"malformed", "<c><a>1</c>", "a", nullptr},
      {"root without children", "<c></c>", "a", nullptr},
      {"no file", nullptr, "a", nullptr},
  };
  for (const FileCase& c : cases) {
    TempHome home;
    if (c.xml) { ASSERT_TRUE(WriteText(Configure::filePath(), c.xml)); }
    Configure store;
    store.init();
    const QString got = store.getValue(c.name, "default");
    if (c.expected)
      EXPECT_EQ(got, QString::fromUtf8(c.expected)) << c.label;
    else
      EXPECT_EQ(got, "default") << c.label;
    EXPECT_EQ(store.hasKey(c.name), c.expected != nullptr) << c.label;
  }
}

TEST(Configure, SetValueRewritesOnlyAnElementWithText) {
  TempHome home;
  ASSERT_TRUE(WriteText(Configure::filePath(),
                        "<c><a>1</a><a>2</a><empty/><title>x</title></c>"));
  Configure store;
  store.init();

  // Duplicate tags: the first is rewritten, the next init reads the last again.
  EXPECT_TRUE(store.setValue("a", "9"));
  EXPECT_EQ(store.getValue("a", ""), "9");
  // No element of that name: only the map has it; an element without text: the same.
  EXPECT_FALSE(store.setValue("hdr", "0"));
  EXPECT_FALSE(store.setValue("empty", "5"));
  EXPECT_EQ(store.getValue("hdr", ""), "0");
  EXPECT_EQ(store.getValue("empty", ""), "5");
  // Non-ASCII goes to the file as UTF-8.
  EXPECT_TRUE(store.setValue("title", QString::fromUtf8("\xc3\xbc\xc3\x9f")));
  EXPECT_TRUE(ReadText(Configure::filePath()).contains("\xc3\xbc\xc3\x9f"));
  EXPECT_FALSE(ReadText(Configure::filePath()).contains("hdr"));

  store.init();
  EXPECT_EQ(store.getValue("a", ""), "2");
  EXPECT_EQ(store.getValue("hdr", "none"), "none");
  EXPECT_EQ(store.getValue("empty", "none"), "");
  EXPECT_EQ(store.getValue("title", ""), QString::fromUtf8("\xc3\xbc\xc3\x9f"));

  Configure other;
  other.init();
  EXPECT_EQ(other.getValue("title", ""), QString::fromUtf8("\xc3\xbc\xc3\x9f"));
}

TEST(Configure, SetValueWithoutAUsableFileKeepsTheValueInTheMap) {
  TempHome home;
  Configure store;
  store.init();
  EXPECT_FALSE(store.setValue("a", "1"));  // no file
  EXPECT_EQ(store.getValue("a", ""), "1");
  ASSERT_TRUE(WriteText(Configure::filePath(), "<c/>"));
  EXPECT_FALSE(store.setValue("a", "2"));  // root without children
  EXPECT_EQ(ReadText(Configure::filePath()), "<c/>");
}

// The warnings of one call, as the log handler would receive them.
class WarningLines {
 public:
  WarningLines() { lines().clear(); previous_ = qInstallMessageHandler(&WarningLines::take); }
  ~WarningLines() { qInstallMessageHandler(previous_); }
  static QStringList& lines() {
    static QStringList all;
    return all;
  }

 private:
  static void take(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) lines() << text;
  }
  QtMessageHandler previous_;
};

// A damaged file is moved aside and the defaults take its place, so the next save works; a
// file nested 200,000 deep once overflowed the parser's stack at every start, and so did
// 60,000 levels after a construct that hid them from the count of levels (the first of them,
// <1 ">, a 420 KB file).
TEST(Configure, ADamagedFileIsMovedAsideAndRewrittenFromTheDefaults) {
  QTemporaryDir bundle;
  const QString defaults = bundle.path() + "/config.xml";
  const QByteArray defaultText = "<c><a>default</a><hdr>1</hdr></c>";
  ASSERT_TRUE(WriteText(defaults, defaultText));
  QByteArray deep;
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  QByteArray deepClosed = "<c>";
  for (int i = 0; i < 100; ++i) deepClosed += "<b>";
  for (int i = 0; i < 100; ++i) deepClosed += "</b>";
  deepClosed += "<a>1</a></c>";
  struct Case {
    const char* label;
    QByteArray text;
  };
  std::vector<Case> cases = {
      {"nested 200,000 deep, never closed", deep},
      {"nested 101 deep and closed", deepClosed},
      {"malformed", "<c><a>1</c>"},
      {"no root", "<?xml version=\"1.0\"?>"},
      {"empty", ""},
      {"not text", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)},
  };
  for (const qn_test::XmlNestingShape& shape : qn_test::HiddenNestingShapes())
    cases.push_back({shape.label, QByteArray::fromStdString(qn_test::NestedXml("config", shape, 60000))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home;
    ASSERT_TRUE(WriteText(Configure::filePath(), c.text));
    ASSERT_TRUE(WriteText(Configure::filePath() + ".bad", "an older one"));
    Configure store(UserHome::process(), defaults);
    WarningLines log;
    store.init();
    EXPECT_EQ(store.getValue("a", ""), "default");
    EXPECT_EQ(ReadText(Configure::filePath() + ".bad"), c.text);
    EXPECT_EQ(ReadText(Configure::filePath()), defaultText);
    ASSERT_EQ(WarningLines::lines().size(), 1) << WarningLines::lines().join("\n").toStdString();
    EXPECT_TRUE(WarningLines::lines()[0].contains("config.xml.bad, rewritten from the defaults"))
        << WarningLines::lines()[0].toStdString();
    EXPECT_TRUE(store.setValue("hdr", "0"));
    EXPECT_TRUE(ReadText(Configure::filePath()).contains("<hdr>0</hdr>"));
  }

  // Without a defaults file the damaged one is still moved aside; the map stays empty.
  TempHome home;
  ASSERT_TRUE(WriteText(Configure::filePath(), deep));
  Configure store(UserHome::process(), bundle.path() + "/none.xml");
  WarningLines log;
  store.init();
  EXPECT_FALSE(store.hasKey("a"));
  EXPECT_FALSE(QFile::exists(Configure::filePath()));
  EXPECT_EQ(ReadText(Configure::filePath() + ".bad"), deep);
  EXPECT_EQ(WarningLines::lines().size(), 1);
}

// Sound files are read and left where they are, whatever their comments and attributes hold.
TEST(Configure, SoundFilesAreNotTakenForDamaged) {
  QByteArray nested = "<c><a>1</a>";
  for (int i = 0; i < 63; ++i) nested += "<b>";
  for (int i = 0; i < 63; ++i) nested += "</b>";
  nested += "</c>";
  struct Case {
    const char* label;
    QByteArray text;
  };
  const Case cases[] = {
      {"64 levels", nested},
      {"tags in a comment", "<c><!-- <x><x><x> --><a>1</a></c>"},
      {"tags in CDATA", "<c><a>1</a><t><![CDATA[<x><x><x>]]></t></c>"},
      {"'>' and '/>' in an attribute", "<c k=\"a>b/>\"><a x='/>'>1</a></c>"},
      {"declaration and self-closed elements", "<?xml version=\"1.0\"?><c><e/><a>1</a></c>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home;
    ASSERT_TRUE(WriteText(Configure::filePath(), c.text));
    Configure store(UserHome::process(), home.path() + "/none.xml");
    WarningLines log;
    store.init();
    EXPECT_EQ(store.getValue("a", ""), "1");
    EXPECT_TRUE(WarningLines::lines().isEmpty());
    EXPECT_FALSE(QFile::exists(Configure::filePath() + ".bad"));
  }
  // A missing file is no damaged one.
  TempHome home;
  Configure store(UserHome::process(), home.path() + "/none.xml");
  WarningLines log;
  store.init();
  EXPECT_TRUE(WarningLines::lines().isEmpty());
  EXPECT_FALSE(QFile::exists(Configure::filePath() + ".bad"));
}

// A damaged declaration that tinyxml reads but prints unescaped: a save would write a file
// that no longer loads, so the old one stays.
TEST(Configure, ASaveThatWouldNotLoadKeepsTheOldFile) {
  TempHome home;
  const QByteArray original =
      "<?xml version=\"1.0\" encoding=\"x&quot;&gt;&lt;y\"?>\n<c><title>T</title></c>\n";
  ASSERT_TRUE(WriteText(Configure::filePath(), original));
  Configure store;
  store.init();
  ASSERT_EQ(store.getValue("title", ""), "T");
  EXPECT_FALSE(store.setValue("title", "new"));
  EXPECT_EQ(store.getValue("title", ""), "new");
  EXPECT_EQ(ReadText(Configure::filePath()), original);
  Configure again;
  again.init();
  EXPECT_EQ(again.getValue("title", ""), "T");
}

// A full disk, as a file-size limit: the save cannot finish, the old file stays whole.
TEST(Configure, AFailedSaveKeepsTheOldFile) {
  TempHome home;
  const QByteArray original = "<c><a>1</a></c>";
  ASSERT_TRUE(WriteText(Configure::filePath(), original));
  Configure store;
  store.init();

  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = store.setValue("a", "a value longer than the limit");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);

  EXPECT_FALSE(saved);
  EXPECT_EQ(store.getValue("a", ""), "a value longer than the limit");
  EXPECT_EQ(ReadText(Configure::filePath()), original);
  EXPECT_EQ(QDir(home.path() + "/tessarydata/config").entryList(QDir::Files).size(), 1);
}

}  // namespace

namespace {

enum class Entry { Link, DanglingLink, Fifo, Device, Folder };

// Puts the entry at `path`; false where it cannot be made (a device without root).
bool MakeEntry(Entry kind, const QString& path, const QString& linkTarget) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QByteArray name = QFile::encodeName(path);
  switch (kind) {
    case Entry::Link: return QFile::link(linkTarget, path);
    case Entry::DanglingLink: return QFile::link(linkTarget + ".none", path);
    case Entry::Fifo: return ::mkfifo(name.constData(), 0600) == 0;
    case Entry::Device: {
      struct stat null;
      return ::stat("/dev/null", &null) == 0 && ::mknod(name.constData(), S_IFCHR | 0666, null.st_rdev) == 0;
    }
    case Entry::Folder: return QDir().mkpath(path);
  }
  return false;
}

mode_t KindOf(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

}  // namespace

// config.xml as a link, FIFO, device or folder is refused with one log line, at start-up and
// at every save: a link once had another user's or a system file read and rewritten through
// it, and a FIFO blocked the start for ever. The entry and what it names stay as they were.
TEST(Configure, ALinkPipeOrDeviceAsTheFileIsRefusedNotFollowed) {
  struct Case {
    const char* label;
    Entry kind;
    const char* reason;
  };
  const Case cases[] = {
      {"link to another file", Entry::Link, "is a symbolic link"},
      {"link to nothing", Entry::DanglingLink, "is a symbolic link"},
      {"FIFO", Entry::Fifo, "is not a regular file"},
      {"device", Entry::Device, "is not a regular file"},
      {"folder", Entry::Folder, "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home;
    const QString other = home.path() + "/elsewhere/system.xml";
    const QByteArray otherText = "<c><a>not the user's</a></c>";
    ASSERT_TRUE(WriteText(other, otherText));
    const QString path = Configure::filePath();
    if (!MakeEntry(c.kind, path, other)) {
      std::printf("case \"%s\" skipped: it needs root\n", c.label);
      continue;
    }
    const mode_t kind = KindOf(path);
    Configure store(UserHome::process(), home.path() + "/none.xml");
    WarningLines log;
    // A start that blocks on the entry is released after two seconds and counted as failed.
    std::atomic<bool> started{false};
    std::thread start([&] {
      store.init();
      started = true;
    });
    for (int i = 0; i < 200 && !started; ++i) QThread::msleep(10);
    const bool blocked = !started;
    if (blocked) {
      const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    start.join();
    EXPECT_FALSE(blocked);
    EXPECT_EQ(store.getValue("a", "default"), "default");
    ASSERT_EQ(WarningLines::lines().size(), 1) << WarningLines::lines().join("\n").toStdString();
    EXPECT_TRUE(WarningLines::lines()[0].contains(path + " " + c.reason)) << WarningLines::lines()[0].toStdString();

    WarningLines::lines().clear();
    EXPECT_FALSE(store.setValue("a", "saved"));
    EXPECT_EQ(WarningLines::lines().size(), 1);
    EXPECT_EQ(KindOf(path), kind);
    EXPECT_EQ(ReadText(other), otherText);
    EXPECT_FALSE(QFile::exists(path + ".bad"));
  }
}

// A damaged file is moved aside to a free name: folders under "config.xml.bad" and
// "config.xml.bad.1" once stopped the repair, and with it every later save.
TEST(Configure, ADamagedFileIsMovedPastFoldersUnderItsAsideName) {
  QTemporaryDir bundle;
  const QString defaults = bundle.path() + "/config.xml";
  ASSERT_TRUE(WriteText(defaults, "<c><a>default</a></c>"));
  TempHome home;
  const QString path = Configure::filePath();
  ASSERT_TRUE(WriteText(path, "<c><a>1</c>"));
  ASSERT_TRUE(WriteText(path + ".bad/kept.txt", "a folder's file"));
  ASSERT_TRUE(QDir().mkpath(path + ".bad.1"));
  Configure store(UserHome::process(), defaults);
  WarningLines log;
  store.init();
  EXPECT_EQ(store.getValue("a", ""), "default");
  EXPECT_EQ(ReadText(path + ".bad.2"), "<c><a>1</c>");
  EXPECT_EQ(ReadText(path + ".bad/kept.txt"), "a folder's file");
  ASSERT_EQ(WarningLines::lines().size(), 1);
  EXPECT_TRUE(WarningLines::lines()[0].contains("moved to " + path + ".bad.2, rewritten from the defaults"))
      << WarningLines::lines()[0].toStdString();
  EXPECT_TRUE(store.setValue("a", "saved"));
  EXPECT_TRUE(ReadText(path).contains("<a>saved</a>"));
}
