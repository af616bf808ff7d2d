#include "support/dialogs/ReportMail.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include "app/core/AppPaths.h"
#include "app/core/Configure.h"

namespace ReportMail {
namespace {

// The secret file's first line when only its owner may use it; empty otherwise.
QString ReadSecretFile() {
  const QString path = AppPaths::settingsFolder() + "/" + kSecretFile;
  const QFileInfo info(path);
  if (!info.exists()) return QString();
  const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  if (info.permissions() & others) {
    qDebug("report mail: %s ignored: others may read it (it needs mode 0600)", kSecretFile);
    return QString();
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  const QByteArray first = file.readLine();
  return QString::fromUtf8(first).remove('\r').remove('\n');
}

}  // namespace

Account loadAccount(const Configure& settings) {
  Account account;
  account.host = settings.getValue(kHostSetting, "").trimmed();
  account.user = settings.getValue(kUserSetting, "").trimmed();
  account.support = settings.getValue(kSupportSetting, "").trimmed();
  account.password = ReadSecretFile();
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
