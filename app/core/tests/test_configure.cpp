#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <csignal>

#include <sys/resource.h>

#include "app/core/Configure.h"
#include "app/core/tests/AppTestSupport.h"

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
// file nested 200,000 deep once overflowed the parser's stack at every start.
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
  const Case cases[] = {
      {"nested 200,000 deep, never closed", deep},
      {"nested 101 deep and closed", deepClosed},
      {"malformed", "<c><a>1</c>"},
      {"no root", "<?xml version=\"1.0\"?>"},
      {"empty", ""},
      {"not text", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)},
  };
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
