/*
 * Tests WifiConfig and WifiWorkingCopy. WifiConfig checks network names and passwords, and reads
 * and replaces the quoted ssid and psk values in the device's supplicant text. WifiWorkingCopy
 * fetches that text from a simulated scanner into a private temporary file. writeBack sends new
 * text to the device, and the copy and its folder are gone once the object is destroyed. The
 * checks cover file modes, the device file after the scope ends, leftover data entries and the
 * log.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

#include "support/dialogs/WifiConfig.h"
#include "support/dialogs/tests/DialogTestSupport.h"

namespace {

// Only permission bits, including setuid, setgid and sticky, are kept by the 07777 mask. A missing
// path gives -1, which never equals an expected mode.
int Mode(const QString& path) {
  struct stat info {};
  return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

using dialog_testing::DeviceFile;
using dialog_testing::kDefaultWifi;

TEST(WifiConfig, NameAndPasswordRules) {
  struct Case {
    QString value;
    bool name, password;
  };
  // 32 printable ASCII characters with punctuation: the longest value both rules accept.
  const QString ascii32 = "Abcdefgh12345678!#$%&'()*+,-./:;";
  // A name takes 1 to 32 characters and a password 8 to 32. Both refuse control characters, a
  // double quote and a backslash, which could break the quoted value. Some characters a name
  // accepts, such as the emoji, are refused in a password.
  const Case cases[] = {
      {"", false, false},
      {"a", true, false},
      {QString(32, 'n'), true, true},
      {QString(33, 'n'), false, false},
      {QString(7, 'p'), true, false},
      {QString(8, 'p'), true, true},
      {ascii32, true, true},
      {"pass word", true, true},                       // a space
      {QString::fromUtf8("pässword"), true, true},     // an accented letter
      {"pass\tword", false, false},                    // a tab
      {QString::fromUtf8("password中"), true, false},  // U+4E2D: above U+4E00
      {QString::fromUtf8("password一"), true, true},   // U+4E00 itself
      {QString::fromUtf8("password龥"), true, true},   // U+9FA5
      {QString::fromUtf8("password😀"), true, false},  // a surrogate pair
      {"pass\"word", false, false},                    // would close the quotes
      {"pass\\word", false, false},                    // would escape them
      {"password\n", false, false},
      {QString("password") + QChar(0x7f), false, false},
      {QString("password") + QChar(0x85), false, false},  // a C1 control
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WifiConfig::isValidName(c.value), c.name) << c.value.toStdString();
    EXPECT_EQ(WifiConfig::isValidPassword(c.value), c.password) << c.value.toStdString();
  }
  // Length counts UTF-16 code units: 16 emoji are 32 units, 17 are 34.
  EXPECT_TRUE(WifiConfig::isValidName(QString::fromUtf8("😀").repeated(16)));
  EXPECT_FALSE(WifiConfig::isValidName(QString::fromUtf8("😀").repeated(17)));
}

TEST(WifiConfig, ReplacesOnlyTheTwoValues) {
  const QString file = kDefaultWifi;
  struct Case {
    QString name, password, expected;
  };
  const Case cases[] = {
      {"A much longer network name", "new-password", "\tssid=\"A much longer network name\"\n\tpsk=\"new-password\"\n"},
      {"x", "12345678", "\tssid=\"x\"\n\tpsk=\"12345678\"\n"},
      {"SimScanner", "simscanner-wifi", "\tssid=\"SimScanner\"\n\tpsk=\"simscanner-wifi\"\n"},
  };
  for (const Case& c : cases) {
    QString text = file;
    ASSERT_TRUE(WifiConfig::replace(text, c.name, c.password));
    QString expected = file;
    expected.replace("\tssid=\"SimScanner\"\n\tpsk=\"simscanner-wifi\"\n", c.expected);
    EXPECT_EQ(text, expected) << c.name.toStdString();
    // read gives back exactly the values just written.
    EXPECT_EQ(WifiConfig::read(text).name, c.name);
    EXPECT_EQ(WifiConfig::read(text).password, c.password);
  }
}

TEST(WifiConfig, RefusesAFileWithoutBothQuotedValues) {
  // From an empty text to an unterminated psk quote, none of these has both values quoted, so
  // replace fails and the text is left untouched.
  for (const QString& damaged : {QString(), QString("ssid=none"), QString("ssid=\"a\""), QString("ssid=\"a\"\npsk=\"b")}) {
    QString text = damaged;
    EXPECT_FALSE(WifiConfig::replace(text, "name", "password")) << damaged.toStdString();
    EXPECT_EQ(text, damaged);
  }
  // read still returns whatever it finds: here a name with an empty password.
  EXPECT_EQ(WifiConfig::read("ssid=\"only\"").name, "only");
  EXPECT_EQ(WifiConfig::read("ssid=\"only\"").password, "");
}

class WifiWorkingCopyTest : public dialog_testing::DialogFixture {};

TEST_F(WifiWorkingCopyTest, PrivateWhileItLivesAndGoneAfterwards) {
  startScanner();
  KrDevice& device = *Singleton::single.device.load();
  // A copy left in clear by an earlier version is removed, never read.
  const QString legacy = home_.path() + "/tessarydata/data/wpa_supplicant.config";
  ASSERT_TRUE(app_testing::WriteText(legacy, "ssid=\"old\" psk=\"old-password\""));
  QString path;
  {
    WifiWorkingCopy copy(device);
    ASSERT_TRUE(copy.fetched());
    path = copy.path();
    EXPECT_FALSE(QFile::exists(legacy));
    EXPECT_EQ(copy.text(), kDefaultWifi);
    // The working file is 0600 inside a 0700 folder, and it stays 0600 after writeBack rewrites
    // it.
    EXPECT_EQ(Mode(path), 0600);
    EXPECT_EQ(Mode(QFileInfo(path).absolutePath()), 0700);
    ASSERT_TRUE(copy.writeBack(device, "ssid=\"n\"\npsk=\"p\""));
    EXPECT_EQ(Mode(path), 0600);
  }
  // The device now holds the written text plus a trailing newline.
  EXPECT_EQ(DeviceFile(), "ssid=\"n\"\npsk=\"p\"\n");
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).absolutePath()));
  EXPECT_TRUE(dataEntries().filter("wifi").isEmpty());
  // No log line may carry the default network's password.
  for (const QString& line : messages_.lines()) EXPECT_FALSE(line.contains("simscanner-wifi")) << line.toStdString();
}

TEST_F(WifiWorkingCopyTest, AFailedFetchIsNoCopy) {
  startScanner();
  KrDevice& device = *Singleton::single.device.load();
  tzsim::FailureSwitches failures;
  // The simulated device fails to hand over its user data, so the fetch fails.
  failures.getUserDataFails = true;
  dialog_testing::SetFailures(failures);
  {
    WifiWorkingCopy copy(device);
    EXPECT_FALSE(copy.fetched());
    EXPECT_EQ(copy.text(), "");
    // With nothing fetched, writeBack refuses, and the device file stays the default.
    EXPECT_FALSE(copy.writeBack(device, "ssid=\"n\"\npsk=\"p\""));
  }
  EXPECT_EQ(DeviceFile(), kDefaultWifi);
  EXPECT_TRUE(dataEntries().filter("wifi").isEmpty());
}

}  // namespace
