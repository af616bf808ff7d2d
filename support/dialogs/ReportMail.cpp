#include "support/dialogs/ReportMail.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QFile>

#include "app/core/AppPaths.h"
#include "app/core/Configure.h"
#include "app/core/UserHome.h"

namespace ReportMail {
namespace {

constexpr int kSecretReadLimit = 4096;

// The secret file's first line when the file is the invoking user's own, private regular file;
// empty otherwise, with the reason logged. The checks run on the open descriptor, so what is read
// is what was checked: the last name is not followed (a user's link to a file only an elevated
// run may read), and a FIFO or device neither blocks the open nor passes. The owner is the user
// whose home holds the settings folder, the one choosing what lies there: run elevated, the
// invoking user, not root (whose file there the user could not have made private).
QString ReadSecretFile(const UserHome& home) {
  const QByteArray path = QFile::encodeName(AppPaths::settingsFolder(home.folder()) + "/" + kSecretFile);
  const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return QString();
    qDebug("report mail: %s ignored: %s", kSecretFile,
           error == ELOOP ? "it is a symbolic link" : qPrintable(qt_error_string(error)));
    return QString();
  }
  const auto refuse = [fd](const char* why) {
    ::close(fd);
    qDebug("report mail: %s ignored: %s", kSecretFile, why);
    return QString();
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return refuse("its status cannot be read");
  if (!S_ISREG(info.st_mode)) return refuse("it is not a regular file");
  if (info.st_uid != home.user()) return refuse("it belongs to another user");
  const mode_t mode = info.st_mode & 07777;
  if (mode != 0600 && mode != 0400)
    return refuse(qPrintable(QString::asprintf("its mode is %04o, it needs mode 0600", static_cast<unsigned>(mode))));
  char buffer[kSecretReadLimit];
  ssize_t size = 0;
  while (size < kSecretReadLimit) {
    const ssize_t got = ::read(fd, buffer + size, sizeof(buffer) - static_cast<size_t>(size));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return refuse("it cannot be read");
    if (got == 0) break;
    size += got;
  }
  ::close(fd);
  const QByteArray bytes(buffer, static_cast<int>(size));
  const int end = bytes.indexOf('\n');
  if (end < 0 && size == kSecretReadLimit) {
    qDebug("report mail: %s ignored: its first line is longer than %d bytes", kSecretFile, kSecretReadLimit);
    return QString();
  }
  return QString::fromUtf8(end < 0 ? bytes : bytes.left(end)).remove('\r');
}

}  // namespace

Account loadAccount(const Configure& settings) {
  Account account;
  account.host = settings.getValue(kHostSetting, "").trimmed();
  account.user = settings.getValue(kUserSetting, "").trimmed();
  account.support = settings.getValue(kSupportSetting, "").trimmed();
  account.password = ReadSecretFile(settings.home());
  if (account.password.isEmpty()) account.password = qEnvironmentVariable(kPasswordVariable);
  if (!account.complete()) {
    QStringList missing;
    if (account.host.isEmpty()) missing << kHostSetting;
    if (account.user.isEmpty()) missing << kUserSetting;
    if (account.support.isEmpty()) missing << kSupportSetting;
    if (account.password.isEmpty()) missing << "the password";
    qDebug().noquote() << "report mail is not configured, missing:" << missing.join(", ");
  }
  return account;
}

QString composeText(const QString& email, const QString& title, const QString& description, const QString& greeting) {
  QString text = description.isEmpty() ? greeting : description;
  text += "\nEmail:" + email;
  text += "\nTitle:" + title;
  text += QString("\nModel:") + "Orvane Win";
  text += "\nDescrition :" + title;
  return text;
}

}  // namespace ReportMail
