#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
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
    if (c.xml) ASSERT_TRUE(WriteText(Configure::filePath(), c.xml));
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
