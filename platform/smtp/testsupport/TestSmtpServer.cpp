/*
 * Starts the Python test SMTP script as a child process with the test certificate and key, a
 * temporary record folder, the account and flags from ServerOptions. The constructor reads the
 * listening port from the script's first stdout line. mails() and rawMail() then read the files
 * the script writes into that folder, and the destructor kills the process.
 */
#include "platform/smtp/testsupport/TestSmtpServer.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>

namespace smtp_testing {

QByteArray TestAuthorityPem() {
  // An unreadable file gives an empty array, which leaves no authority trusted.
  QFile file(QString(ORVANE_TLS_DIR) + "/ca.pem");
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TestSmtpServer::TestSmtpServer(const ServerOptions& options) : process_(std::make_unique<QProcess>()) {
  QStringList args{ORVANE_SMTPD_SCRIPT,
                   "--cert", QString(ORVANE_TLS_DIR) + "/server.pem",
                   "--key", QString(ORVANE_TLS_DIR) + "/server.key",
                   "--folder", folder_.path(),
                   "--user", kUser,
                   "--password", kPassword};
  // Each option adds its flag only when it differs from its default.
  if (options.loginOnly) args << "--login-only";
  if (!options.refuse.isEmpty()) args << "--refuse" << options.refuse;
  if (!options.parse) args << "--raw-only";
  if (!options.flood.isEmpty()) args << "--flood" << options.flood;
  // stderr is kept separate so it cannot mix into the port line; it is read only for the failure
  // message.
  process_->setProcessChannelMode(QProcess::SeparateChannels);
  process_->setReadChannel(QProcess::StandardOutput);
  process_->start(ORVANE_SMTPD_PYTHON, args);
  if (!process_->waitForStarted(10000)) {
    qWarning() << "test SMTP server did not start:" << process_->errorString();
    return;
  }
  // The first line is the port, printed once the server listens.
  while (!process_->canReadLine() && process_->waitForReadyRead(15000)) {
  }
  bool ok = false;
  // An empty or non-numeric line, after a time-out or an early exit, leaves ok false and the port
  // 0.
  port_ = static_cast<quint16>(process_->readLine().trimmed().toUInt(&ok));
  if (!ok) {
    port_ = 0;
    qWarning() << "test SMTP server failed:" << process_->readAllStandardError();
  }
}

TestSmtpServer::~TestSmtpServer() {
  // Killed rather than asked to stop; waits up to five seconds for the exit.
  if (process_->state() != QProcess::NotRunning) {
    process_->kill();
    process_->waitForFinished(5000);
  }
}

QList<ReceivedMail> TestSmtpServer::mails() const {
  QList<ReceivedMail> out;
  // Ordered by file name; unreadable files are skipped, and invalid JSON yields an empty object.
  const QStringList names = QDir(folder_.path()).entryList({"mail-*.json"}, QDir::Files, QDir::Name);
  for (const QString& name : names) {
    QFile file(folder_.path() + "/" + name);
    if (file.open(QIODevice::ReadOnly)) out.append(QJsonDocument::fromJson(file.readAll()).object());
  }
  return out;
}

QByteArray TestSmtpServer::rawMail(int n) const {
  // n = 1 reads "mail-001.eml"; a missing file gives an empty array.
  QFile file(folder_.path() + QString("/mail-%1.eml").arg(n, 3, 10, QChar('0')));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint16 ClosedPort() {
  QTcpServer server;
  // If listening fails, serverPort gives 0; the port is released when server is destroyed on
  // return.
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

}  // namespace smtp_testing
