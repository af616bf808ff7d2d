/*
 * Tests the KrUtil helpers and PacketFactory with GoogleTest, case by case: address checks,
 * base64, file copy, save and delete, seeding the settings file, free space, path bytes and
 * control packets. The file tests work inside a QTemporaryDir, so each case starts from fresh
 * folders and leaves nothing behind. writeFile and readFile are plain QFile helpers that set up
 * and inspect those folders without going through KrUtil, so a fault in the helper under test
 * cannot hide itself. The tables pin the helpers' present behaviour, including odd accepted
 * inputs.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "device/util/KrUtil.h"
#include "device/util/PacketFactory.h"

namespace {

// True only when the file opened and every byte was written; WriteOnly truncates an existing file.
bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A missing or unreadable file reads as empty, so a content check fails instead of the test
// stopping.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(KrUtil, IpAddresses) {
  // Each pair is an input and whether it must pass: blanks around the address are accepted, but a
  // blank inside, a stray dot, a fifth part or a part above 255 are not.
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.7", true},       {"  10.0.0.7 \t", true}, {"0.0.0.0", true},
      {"255.255.255.255", true}, {"192.168.1.1", true},  {"10.0.7", false},
      {"10.01.0.7", false},     {"10.0.0.256", false},   {"10..0.7", false},
      {"10.0.0.7.", false},     {".10.0.0.7", false},    {"10.0.0 .7", false},
      {"10.0.0.7.8", false},    {"a.b.c.d", false},      {"", false},
      {"10.00.0.7", true},      {"usb:1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(KrUtil::isIpFormatRight(c.first), c.second) << c.first;
  // A null pointer counts as malformed.
  EXPECT_FALSE(KrUtil::isIpFormatRight(nullptr));
  // 200 leading blanks do not count against the address, while a last part of 106 zeros makes the
  // 112-character text fail.
  const std::string padded = std::string(200, ' ') + "1.2.3.4";
  EXPECT_TRUE(KrUtil::isIpFormatRight(padded.c_str()));
  const std::string longText = "1.2.3." + std::string(106, '0');  // 112 characters
  EXPECT_FALSE(KrUtil::isIpFormatRight(longText.c_str()));
}

TEST(KrUtil, MailAddresses) {
  // A dotless domain such as ann@example passes, a short one or one with two dots fails, and a
  // trailing blank is not trimmed here, unlike in the IP check.
  const std::pair<const char*, bool> cases[] = {
      {"ann@example.com", true}, {"ann@exampleXcom", true}, {"a.nn@example.com", false},
      {"ann@example", true},     {"ann@ex", false},
      {"@example.com", false},   {"ann@ex.ample.com", false},
      {"Ann9@Host1.De", true},   {"ann@example.com ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(KrUtil::isMailboxFormatRight(c.first), c.second) << c.first;
}

TEST(KrUtil, Base64) {
  std::string bytes57(57, '\0');
  for (int i = 0; i < 57; ++i) bytes57[i] = static_cast<char>(i * 7);
  const std::string encoded57 =
      KrUtil::base64Encode(reinterpret_cast<const unsigned char*>(bytes57.data()), 57);
  // 57 bytes are 19 groups of three, which give 76 characters, after which the encoder ends the
  // line with CRLF: 78 in all.
  ASSERT_EQ(encoded57.size(), 78u);
  EXPECT_EQ(encoded57.substr(76), "\r\n");

  const unsigned char one[] = {'M'};
  // One leftover byte pads with two '=' signs, two leftover bytes with one.
  EXPECT_EQ(KrUtil::base64Encode(one, 1), "TQ==");
  const unsigned char two[] = {'M', 'a'};
  EXPECT_EQ(KrUtil::base64Encode(two, 2), "TWE=");

  // Round trips across line ends and both paddings.
  for (int n : {0, 1, 2, 3, 56, 57, 58, 59, 200}) {
    std::string bytes(static_cast<size_t>(n), '\0');
    // The fill 255 - 13i wraps through the whole byte range, so high bytes and NULs are included;
    // the lengths cover empty input, both paddings and the line break at 57 bytes.
    for (int i = 0; i < n; ++i) bytes[i] = static_cast<char>(255 - i * 13);
    const std::string text = KrUtil::base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), n);
    int count = 0;
    // Decoding must skip the CRLF the encoder inserted and rebuild the bytes exactly.
    EXPECT_EQ(KrUtil::base64Decode(text.data(), static_cast<int>(text.size()), count), bytes) << n;
    EXPECT_EQ(count, n);
  }
  int count = 5;  // the caller's count is added to
  // TQ== decodes to one byte, so the count goes from 5 to 6.
  EXPECT_EQ(KrUtil::base64Decode("TQ==", 4, count), "M");
  EXPECT_EQ(count, 6);
}

TEST(KrUtil, CopySemantics) {
  QTemporaryDir dir;
  const QString a = dir.path() + "/a.bin", b = dir.path() + "/b.bin";
  ASSERT_TRUE(writeFile(a, "new"));
  ASSERT_TRUE(writeFile(b, "old"));

  EXPECT_TRUE(KrUtil::copyFileToPath(a, b, false));  // existing target counts, stays
  EXPECT_EQ(readFile(b), "old");
  EXPECT_TRUE(KrUtil::copyFileToPath(a, b, true));
  EXPECT_EQ(readFile(b), "new");
  // A missing source fails even with overwriting on.
  EXPECT_FALSE(KrUtil::copyFileToPath(dir.path() + "/missing", b, true));

  ASSERT_TRUE(writeFile(b, "old"));
  EXPECT_TRUE(KrUtil::copyFile(a, b));  // replaces
  EXPECT_EQ(readFile(b), "new");
  // Copying a file onto itself reports success.
  EXPECT_TRUE(KrUtil::copyFile(a, a));
  EXPECT_FALSE(KrUtil::copyFile(dir.path() + "/missing", b));
  // Backslashes in the target are taken as separators, so the copy lands as c.bin in the folder.
  QString windowsStyle = dir.path() + "\\c.bin";
  EXPECT_TRUE(KrUtil::copyFile(a, windowsStyle));
  EXPECT_EQ(readFile(dir.path() + "/c.bin"), "new");

  EXPECT_TRUE(KrUtil::saveFile(dir.path() + "/d.bin", "abc", 3));
  EXPECT_EQ(readFile(dir.path() + "/d.bin"), "abc");
  // saveFile does not create missing parent folders.
  EXPECT_FALSE(KrUtil::saveFile(dir.path() + "/no/such/e.bin", "abc", 3));
  // A link at the name is replaced by the saved file, never written through.
  ASSERT_TRUE(writeFile(b, "kept"));
  ASSERT_TRUE(QFile::link(b, dir.path() + "/linked.bin"));
  EXPECT_TRUE(KrUtil::saveFile(dir.path() + "/linked.bin", "abc", 3));
  EXPECT_EQ(readFile(b), "kept");
  EXPECT_FALSE(QFileInfo(dir.path() + "/linked.bin").isSymLink());
  EXPECT_EQ(readFile(dir.path() + "/linked.bin"), "abc");
  // deleteFile returns nothing, so the test checks that the file is gone.
  KrUtil::deleteFile(dir.path() + "/d.bin");
  EXPECT_FALSE(QFile::exists(dir.path() + "/d.bin"));
}

// The settings seeding in a bundle-like layout: <root>/bin is the application folder,
// <root>/Resources holds the default file, <root>/home the user's home.
TEST(KrUtil, SeedsTheSettingsFileOnce) {
  struct Case {
    const char* what;
    const char* bundle;    // null: no default file in the bundle
    const char* existing;  // null: no settings file yet
    bool result;
    const char* after;     // the settings file afterwards, null: none
  };
  // The bundle's default is copied only when no settings file exists; an existing file is kept
  // even when it differs, and with no default the result is false either way.
  const Case cases[] = {
      {"first start", "<c><a>1</a></c>", nullptr, true, "<c><a>1</a></c>"},
      {"file present and different", "<c><a>1</a></c>", "<c><a>2</a></c>", true,
       "<c><a>2</a></c>"},
      {"no bundle copy", nullptr, nullptr, false, nullptr},
      {"no bundle copy, file present", nullptr, "<c/>", false, "<c/>"},
  };
  for (const Case& c : cases) {
    QTemporaryDir root;
    const QString home = root.path() + "/home", app = root.path() + "/bin";
    QDir().mkpath(app);
    QDir().mkpath(root.path() + "/Resources");
    if (c.bundle) { ASSERT_TRUE(writeFile(root.path() + "/Resources/config.xml", c.bundle)); }
    const QString settings = home + "/tessarydata/config/config.xml";
    if (c.existing) {
      QDir().mkpath(home + "/tessarydata/config");
      ASSERT_TRUE(writeFile(settings, c.existing));
    }
    EXPECT_EQ(KrUtil::getConfigFileForMac(home, app), c.result) << c.what;
    // The config folder is made in every case, even when nothing is copied.
    EXPECT_TRUE(QDir(home + "/tessarydata/config").exists()) << c.what;
    if (c.after)
      EXPECT_EQ(readFile(settings), c.after) << c.what;
    else
      EXPECT_FALSE(QFile::exists(settings)) << c.what;
  }
}

TEST(KrUtil, SeedingIntoAFolderThatCannotBeMade) {
  QTemporaryDir root;
  QDir().mkpath(root.path() + "/bin");
  QDir().mkpath(root.path() + "/Resources");
  ASSERT_TRUE(writeFile(root.path() + "/Resources/config.xml", "<c/>"));
  // A file where the home's "tessarydata" folder should go.
  QDir().mkpath(root.path() + "/home");
  ASSERT_TRUE(writeFile(root.path() + "/home/tessarydata", "x"));
  // The plain file blocks the folder, so seeding fails and must leave that file as it was.
  EXPECT_FALSE(KrUtil::getConfigFileForMac(root.path() + "/home", root.path() + "/bin"));
  EXPECT_EQ(readFile(root.path() + "/home/tessarydata"), "x");
}

TEST(KrUtil, DeleteDirectoryRemovesOnlyItsTarget) {
  QTemporaryDir dir;
  const QString parent = dir.path() + "/parent", target = parent + "/target";
  const QString outside = dir.path() + "/outside";
  ASSERT_TRUE(QDir().mkpath(target + "/sub/deeper"));
  ASSERT_TRUE(QDir().mkpath(outside));
  ASSERT_TRUE(writeFile(target + "/a.txt", "a"));
  ASSERT_TRUE(writeFile(target + "/sub/deeper/b.txt", "b"));
  ASSERT_TRUE(writeFile(outside + "/keep.txt", "k"));
  // A link to a folder outside the target: deleting must remove the link without following it into
  // outside.
  ASSERT_TRUE(QFile::link(outside, target + "/link"));

  KrUtil::deleteDirectory(target);
  EXPECT_FALSE(QDir(target).exists());
  EXPECT_TRUE(QDir(parent).exists());  // became empty, still ours to keep
  EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));

  // A hidden file keeps itself and its folder.
  const QString hidden = dir.path() + "/hidden";
  ASSERT_TRUE(QDir().mkpath(hidden));
  ASSERT_TRUE(writeFile(hidden + "/.dot", "d"));
  ASSERT_TRUE(writeFile(hidden + "/x.txt", "x"));
  // Only non-hidden entries are removed, so .dot survives while x.txt goes.
  KrUtil::deleteDirectory(hidden);
  EXPECT_TRUE(QFile::exists(hidden + "/.dot"));
  EXPECT_FALSE(QFile::exists(hidden + "/x.txt"));
}

TEST(KrUtil, FreeSpaceAndPathBytes) {
  QTemporaryDir dir;
  // Free space in MiB as Qt reports it for the same volume; the 64 MiB tolerance allows for other
  // writers between the two reads.
  const int expected = static_cast<int>(QStorageInfo(dir.path()).bytesAvailable() / (1024 * 1024));
  EXPECT_NEAR(KrUtil::getDiskFreeSizeM(dir.path()), expected, 64);
  // A path not made yet still reports the free space of the volume it would be on.
  EXPECT_NEAR(KrUtil::getDiskFreeSizeM(dir.path() + "/not/yet/made"), expected, 64);
  EXPECT_NE(KrUtil::getDiskFreeSizeM(dir.path()), 10000);

  // Names outside GB2312 survive as real files through the C library.
  for (const char* name : {"caf\xc3\xa9", "gr\xc3\xbc\xc3\x9f", "\xe6\x89\xab\xe6\x8f\x8f\xe9\xbe\x98"}) {
    const QString path = dir.path() + "/" + QString::fromUtf8(name) + ".txt";
    // The bytes must name the same file for the C library: no character may turn into '?', and the
    // file fopen creates must be the one Qt then finds.
    const std::string bytes = KrUtil::qstringToString(path);
    EXPECT_EQ(bytes.find('?'), std::string::npos) << name;
    FILE* f = std::fopen(bytes.c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fclose(f);
    EXPECT_TRUE(QFile::exists(path)) << name;
  }
  // An embedded NUL ends the converted text, so only "ab" comes back.
  EXPECT_EQ(KrUtil::qstringToString(QString("ab") + QChar(0) + "cd"), "ab");
  // 32 characters, the length of a UUID's digits without separators.
  EXPECT_EQ(KrUtil::genuuid().size(), 32);
}

TEST(PacketFactory, DecodesJsonObjects) {
  // Keys and scalar types survive into the map; truncated or empty input gives an empty map, never
  // a partial one.
  const auto map = PacketFactory::decodeControlPacket(R"({"cmd":"scan","value":3,"on":true})");
  EXPECT_EQ(map.value("cmd").toString(), "scan");
  EXPECT_EQ(map.value("value").toInt(), 3);
  EXPECT_TRUE(map.value("on").toBool());
  EXPECT_TRUE(PacketFactory::decodeControlPacket(R"({"cmd":)").isEmpty());
  EXPECT_TRUE(PacketFactory::decodeControlPacket("").isEmpty());
}

}  // namespace
