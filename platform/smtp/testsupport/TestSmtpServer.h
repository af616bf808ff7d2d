#pragma once
// A loopback SMTP server for the mail tests and benchmarks: aiosmtpd in a child process on
// 127.0.0.1, TLS from the first byte with the test authority's certificate for 127.0.0.1, one
// account, every accepted mail recorded (parsed by Python's email package, so the checks see
// what a real mail reader sees).

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class QProcess;

namespace smtp_testing {

constexpr const char kUser[] = "report@orvane.test";
constexpr const char kPassword[] = "test-account-pw";

struct ServerOptions {
  bool loginOnly = false;  // offer AUTH LOGIN and not PLAIN
  QString refuse;          // "rcpt": refuse recipients; "data": refuse the mail after DATA
  bool parse = true;       // false: keep only the raw mails (benchmarks), mails() stays empty
  // Answer AUTH with a reply without end: "lines" (continuation lines at full speed), "slow"
  // (one every 50 ms) or "line" (one line that never ends).
  QString flood = QString();
};

// One received mail: "login", "mechanism", "mail_from", "rcpt_tos" (array), "subject", "from",
// "to", "text" (array of the decoded text parts), "attachments" (array of "filename",
// "content_type" and base64 "data").
using ReceivedMail = QJsonObject;

// The test authority's PEM text (trusted by SmtpClient::setTrustedAuthorities in the tests).
QByteArray TestAuthorityPem();

class TestSmtpServer {
 public:
  explicit TestSmtpServer(const ServerOptions& options = {});
  ~TestSmtpServer();
  TestSmtpServer(const TestSmtpServer&) = delete;
  TestSmtpServer& operator=(const TestSmtpServer&) = delete;

  // 0 when the server did not start (the reason is in the Qt log).
  quint16 port() const { return port_; }
  // Every mail recorded so far, in arrival order.
  QList<ReceivedMail> mails() const;
  // The raw bytes of mail n (from 1) as received after DATA.
  QByteArray rawMail(int n) const;

 private:
  QTemporaryDir folder_;
  std::unique_ptr<QProcess> process_;
  quint16 port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound and released again).
quint16 ClosedPort();

}  // namespace smtp_testing
