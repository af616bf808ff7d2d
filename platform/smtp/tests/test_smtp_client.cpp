/*
 * Tests SmtpClient end to end against a TestSmtpServer child process on loopback, judging each
 * send by what the server recorded: parsed mails and raw bytes. The fixture creates one
 * QCoreApplication for the whole run. Before every test it trusts the test authority, and
 * afterwards it clears that trust. It also writes log.txt into a temporary folder and captures
 * every Qt message, so tests can check log text. The run helper calls connect, login and sendMail
 * in that order and reports how far it got as a short step string, which the table-driven tests
 * compare per case.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include "platform/smtp/MimeMessage.h"
#include "platform/smtp/MimePart.h"
#include "platform/smtp/SmtpClient.h"
#include "platform/smtp/testsupport/TestSmtpServer.h"

namespace {

using smtp_testing::TestSmtpServer;

// QCoreApplication keeps references to argc and argv, so they are statics that outlive it; the
// instance is created once, never deleted, and reused by every later test.
void EnsureApp() {
  static int argc = 1;
  static char name[] = "orvane_smtp_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Every Qt message while it lives.
class LogCapture {
 public:
  // Keeps the handler that was installed before so the destructor can restore it; the fixture
  // holds one as a member, so capture spans each test.
  LogCapture() { previous_ = qInstallMessageHandler(&LogCapture::handle); }
  ~LogCapture() { qInstallMessageHandler(previous_); }
  // A function-local static shared by all captures: SetUp clears it, so it holds only the current
  // test's messages unless a test clears it again mid-way.
  static QStringList& lines() {
    static QStringList all;
    return all;
  }

 private:
  // Records every message whatever its type, and echoes it to stderr itself because the previous
  // handler is not called.
  static void handle(QtMsgType, const QMessageLogContext&, const QString& text) {
    lines().append(text);
    fprintf(stderr, "%s\n", qPrintable(text));
  }
  QtMessageHandler previous_;
};

class SmtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    // FailuresEndAtTheirStep overrides this trust per case; TearDown empties it again so no test
    // inherits a setting.
    SmtpClient::setTrustedAuthorities(smtp_testing::TestAuthorityPem());
    LogCapture::lines().clear();
    // run builds its attachment on this file, so it must exist before any test body runs.
    ASSERT_TRUE(WriteFile(dir_.path() + "/log.txt", attachment_));
  }
  void TearDown() override { SmtpClient::setTrustedAuthorities({}); }

  static bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // False both when the file cannot be opened and when fewer bytes than given were written.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
  }

  // Connect, login, send as the report dialog does; the steps' results as "ctt" (c: connected,
  // l: logged in, s: sent; - for false, nothing after the first false).
  QString run(quint16 port, const QString& password = smtp_testing::kPassword, const QString& host = "127.0.0.1") {
    // The parts below are passed by address and live on this stack frame until sendMail has
    // returned.
    SmtpClient client(host, port, SmtpClient::SslConnection);
    client.setUser(smtp_testing::kUser);
    client.setPassword(password);
    // Each step gets five seconds here.
    client.setTimeout(5000);
    MimeMessage message(true);
    message.setSender(EmailAddress(smtp_testing::kUser, "From"));
    message.addRecipient(EmailAddress("support@orvane.test", "To"));
    message.setSubject("Orvane pc");
    MimeText text;
    text.setText(text_);
    message.addPart(&text);
    QFile file(dir_.path() + "/log.txt");
    MimeAttachment attachment(&file);
    message.addPart(&attachment);
    // Each failing step returns at once, so no later step is tried: a wrong password gives "c-", a
    // refused recipient "cl-".
    if (!client.connectToHost()) return "-";
    if (!client.login()) return "c-";
    if (!client.sendMail(message)) return "cl-";
    // The result of quit is not checked: "cls" means connect, login and send all succeeded.
    client.quit();
    return "cls";
  }

  QTemporaryDir dir_;
  // A lone "." line, a bare LF, a CRLF and non-ASCII text; the first test expects this back byte
  // for byte.
  QString text_ = QString::fromUtf8("Hi\n.\nA line with a dot, ümlaut and 中文\r\nEnd");
  // A lone dot line, 300000 filler bytes spanning many encoded lines, then three bytes starting
  // with a NUL, which the explicit size 3 keeps.
  QByteArray attachment_ = QByteArray("line one\r\n.\r\n") + QByteArray(300000, 'x') + QByteArray("\0\1\2", 3);
  // Constructed and destroyed with the fixture, so its handler is installed for exactly one test.
  LogCapture capture_;
};

TEST_F(SmtpClientTest, DeliversTextAndAttachmentThatAMailReaderDecodes) {
  TestSmtpServer server;
  // Port 0 means the server process did not start; the reason is in the captured log.
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(run(server.port()), "cls");
  const auto mails = server.mails();
  ASSERT_EQ(mails.size(), 1);
  const QJsonObject mail = mails[0];
  EXPECT_EQ(mail["login"].toString(), smtp_testing::kUser);
  EXPECT_EQ(mail["mechanism"].toString(), "PLAIN");
  EXPECT_EQ(mail["mail_from"].toString(), smtp_testing::kUser);
  EXPECT_EQ(mail["rcpt_tos"].toArray(), QJsonArray({"support@orvane.test"}));
  EXPECT_EQ(mail["subject"].toString(), "Orvane pc");
  EXPECT_EQ(mail["from"].toString(), QString("From <%1>").arg(smtp_testing::kUser));
  EXPECT_EQ(mail["to"].toString(), "To <support@orvane.test>");
  ASSERT_EQ(mail["text"].toArray().size(), 1);
  EXPECT_EQ(mail["text"].toArray()[0].toString(), text_);  // byte for byte, line ends included
  const QJsonArray attachments = mail["attachments"].toArray();
  ASSERT_EQ(attachments.size(), 1);
  EXPECT_EQ(attachments[0]["filename"].toString(), "log.txt");
  // The server reports attachment data in base64; decoding must give back the original bytes, NULs
  // included.
  EXPECT_EQ(QByteArray::fromBase64(attachments[0]["data"].toString().toLatin1()), attachment_);

  // On the wire: CRLF line ends only, and no line longer than the 78 characters mail allows.
  const QByteArray raw = server.rawMail(1);
  ASSERT_FALSE(raw.isEmpty());
  int longest = 0;
  // Splitting at '\n' leaves each '\r' on its line, so the limit counts it: 77 characters plus CR
  // is 78.
  for (const QByteArray& line : raw.split('\n')) longest = std::max(longest, int(line.size()));
  EXPECT_LE(longest, 78);
  // The two counts are equal only if every LF is preceded by a CR.
  EXPECT_EQ(raw.count('\n'), raw.count("\r\n"));
}

TEST_F(SmtpClientTest, EncodesSubjectsAndNamesOutsideAscii) {
  TestSmtpServer server;
  SmtpClient client("127.0.0.1", server.port(), SmtpClient::SslConnection);
  client.setUser(smtp_testing::kUser);
  client.setPassword(smtp_testing::kPassword);
  MimeMessage message;
  message.setSender(EmailAddress(smtp_testing::kUser, QString::fromUtf8("Zoë \"Z\"")));
  message.addRecipient(EmailAddress("support@orvane.test", QString::fromUtf8("客服")));
  // Mixes non-ASCII text, 40 plain characters and a character outside the Basic Multilingual
  // Plane, all of which must decode back exactly.
  const QString subject = QString::fromUtf8("Bericht über 扫描仪 ") + QString(40, 'x') + QString::fromUtf8(" 😀");
  message.setSubject(subject + "\r\nBcc: evil@example.com");
  MimeText text("body");
  message.addPart(&text);
  ASSERT_TRUE(client.connectToHost() && client.login() && client.sendMail(message));
  client.quit();
  const QJsonObject mail = server.mails().value(0);
  // The line break became a blank: no header can be added through the subject.
  EXPECT_EQ(mail["subject"].toString(), subject + "  Bcc: evil@example.com");
  // Still one recipient: the text after the line break added no envelope address.
  EXPECT_EQ(mail["rcpt_tos"].toArray().size(), 1);
  // A display name containing quotes comes back quoted, with the inner quotes escaped.
  EXPECT_EQ(mail["from"].toString(), QString::fromUtf8("\"Zoë \\\"Z\\\"\" <%1>").arg(smtp_testing::kUser));
  EXPECT_EQ(mail["to"].toString(), QString::fromUtf8("客服 <support@orvane.test>"));
}

// A part of raw lines: a lone "." would end the mail early unless the client doubles it.
class RawPart : public MimePart {
 public:
  // Renders header and body itself: one line starts with ".", one with "..", and one is a lone
  // ".", which ends the data phase in SMTP.
  bool render(QByteArray& out) const override {
    out += "Content-Type: text/plain; charset=us-ascii\r\n\r\n.first\r\n..second\r\n.\r\nlast line\r\n";
    return true;
  }
};

TEST_F(SmtpClientTest, LinesStartingWithADotArriveUnchanged) {
  TestSmtpServer server;
  SmtpClient client("127.0.0.1", server.port(), SmtpClient::SslConnection);
  client.setUser(smtp_testing::kUser);
  client.setPassword(smtp_testing::kPassword);
  MimeMessage message(false);
  message.setSender(EmailAddress(smtp_testing::kUser));
  message.addRecipient(EmailAddress("support@orvane.test"));
  RawPart part;
  message.addPart(&part);
  ASSERT_TRUE(client.connectToHost() && client.login() && client.sendMail(message));
  client.quit();
  // The tail must match the rendered part exactly, so every leading dot was doubled on the wire
  // and undone on receipt.
  EXPECT_TRUE(server.rawMail(1).endsWith("\r\n\r\n.first\r\n..second\r\n.\r\nlast line\r\n"));
}

TEST_F(SmtpClientTest, FallsBackToLoginWhenPlainIsNotOffered) {
  // loginOnly true and no refusal: the server offers AUTH LOGIN only.
  TestSmtpServer server({true, ""});
  EXPECT_EQ(run(server.port()), "cls");
  EXPECT_EQ(server.mails().value(0)["mechanism"].toString(), "LOGIN");
}

// Each failure ends at the step it belongs to, and nothing is received.
TEST_F(SmtpClientTest, FailuresEndAtTheirStep) {
  // steps is the run result expected for the case; trust selects the authority installed for it.
  struct Case {
    const char* name;
    smtp_testing::ServerOptions options;
    QString password;
    QString host;
    bool trust;
    QString steps;
  };
  const QList<Case> cases = {
      {"wrong password", {}, "wrong-password", "127.0.0.1", true, "c-"},
      {"wrong password, LOGIN", {true, ""}, "wrong-password", "127.0.0.1", true, "c-"},
      {"recipient refused", {false, "rcpt"}, smtp_testing::kPassword, "127.0.0.1", true, "cl-"},
      {"mail refused", {false, "data"}, smtp_testing::kPassword, "127.0.0.1", true, "cl-"},
      {"untrusted authority", {}, smtp_testing::kPassword, "127.0.0.1", false, "-"},
      {"name not in the certificate", {}, smtp_testing::kPassword, "localhost", true, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty authority leaves nothing trusted, so the TLS handshake with the test certificate
    // fails.
    SmtpClient::setTrustedAuthorities(c.trust ? smtp_testing::TestAuthorityPem() : QByteArray());
    // A fresh server per case, so each mails() check sees only that case.
    TestSmtpServer server(c.options);
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(run(server.port(), c.password, c.host), c.steps);
    EXPECT_TRUE(server.mails().isEmpty());
  }
}

TEST_F(SmtpClientTest, NoServerAndNoTlsFailToConnectWithinTheLimit) {
  // ClosedPort has no listener, so the connection is refused at once.
  EXPECT_EQ(run(smtp_testing::ClosedPort()), "-");

  // A peer that accepts the connection and never answers the TLS handshake.
  QTcpServer silent;
  // Port 0 lets the system choose a free port; the operating system completes the TCP handshake,
  // but no bytes are ever sent back.
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  SmtpClient client("127.0.0.1", silent.serverPort(), SmtpClient::SslConnection);
  // The 300 ms limit applies to the handshake; the 3000 ms bound leaves room for a loaded machine.
  client.setTimeout(300);
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(client.connectToHost());
  EXPECT_LT(timer.elapsed(), 3000);

  // Without TLS from the first byte these types wait for a server greeting, which the silent peer
  // never sends.
  for (auto type : {SmtpClient::TcpConnection, SmtpClient::TlsConnection}) {
    SmtpClient plain("127.0.0.1", silent.serverPort(), type);
    EXPECT_FALSE(plain.connectToHost());
  }
}

// A reply that does not end fails its step at the reply's bounds or at the time limit, however
// fast the bytes come; the server stops streaming once the client hangs up.
TEST_F(SmtpClientTest, AReplyWithoutEndFailsItsStepWithinItsLimit) {
  struct Case {
    const char* flood;
    const char* reason;
  };
  // The reasons name the bounds: 256 lines, 65536 bytes, or the time limit for the slow stream.
  const Case cases[] = {
      {"lines", "SMTP: reply too long: more than 256 lines"},
      {"line", "SMTP: reply too long: more than 65536 bytes"},
      {"slow", "SMTP: time-out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flood);
    // PLAIN offered, no refusal, mails parsed, and AUTH answered with the chosen flood.
    TestSmtpServer server({false, "", true, c.flood});
    ASSERT_NE(server.port(), 0);
    SmtpClient client("127.0.0.1", server.port(), SmtpClient::SslConnection);
    client.setUser(smtp_testing::kUser);
    client.setPassword(smtp_testing::kPassword);
    // A generous limit for connecting, which the flood does not affect, since only AUTH is
    // flooded.
    client.setTimeout(20000);
    ASSERT_TRUE(client.connectToHost());
    // The slow stream (a line every 50 ms) stays far below the line bound within this limit.
    client.setTimeout(1500);
    // Cleared so that only the login's messages are searched for the reason.
    LogCapture::lines().clear();
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.login());
    // Generous for a loaded machine; a client that reads on hangs until the server gives up
    // after 32 MB or 60 s.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(LogCapture::lines().contains(c.reason)) << qPrintable(LogCapture::lines().join("\n"));
  }
}

TEST_F(SmtpClientTest, StepsOutOfOrderFail) {
  TestSmtpServer server;
  SmtpClient client("127.0.0.1", server.port(), SmtpClient::SslConnection);
  MimeMessage message;
  // Before connecting, login and sendMail both fail, and quit must not disturb the later connect.
  EXPECT_FALSE(client.login());
  EXPECT_FALSE(client.sendMail(message));
  client.quit();
  ASSERT_TRUE(client.connectToHost());
  // Connected, but no user name was set.
  EXPECT_FALSE(client.login());  // no user name
}

TEST_F(SmtpClientTest, AMailThatCannotBeBuiltIsNotSent) {
  TestSmtpServer server;
  struct Case {
    const char* name;
    QString sender, recipient, file;
  };
  // Each case must fail at sendMail after a successful login: an absent file, CRLF inside the
  // recipient, and a sender without "@".
  const QList<Case> cases = {
      {"missing attachment", smtp_testing::kUser, "support@orvane.test", dir_.path() + "/none.txt"},
      {"line break in the recipient", smtp_testing::kUser, "a@b.c>\r\nRCPT TO:<x@y.z", dir_.path() + "/log.txt"},
      {"sender without @", "nobody", "support@orvane.test", dir_.path() + "/log.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client per case against the one server; the final check covers all cases together.
    SmtpClient client("127.0.0.1", server.port(), SmtpClient::SslConnection);
    client.setUser(smtp_testing::kUser);
    client.setPassword(smtp_testing::kPassword);
    MimeMessage message;
    message.setSender(EmailAddress(c.sender));
    message.addRecipient(EmailAddress(c.recipient));
    QFile file(c.file);
    MimeAttachment attachment(&file);
    message.addPart(&attachment);
    ASSERT_TRUE(client.connectToHost() && client.login());
    EXPECT_FALSE(client.sendMail(message));
  }
  EXPECT_TRUE(server.mails().isEmpty());
}

TEST_F(SmtpClientTest, ThePasswordIsNeverLogged) {
  TestSmtpServer server;
  TestSmtpServer loginOnly({true, ""});
  const QString secret = "Secret-Pw-1234567";
  // Covers AUTH PLAIN, AUTH LOGIN and a failed connect; the non-empty check keeps the search from
  // passing on an empty log.
  run(server.port(), secret);
  run(loginOnly.port(), secret);
  run(smtp_testing::ClosedPort(), secret);
  const QString all = LogCapture::lines().join("\n");
  EXPECT_FALSE(all.isEmpty());
  // The plain password, its base64 form as AUTH LOGIN sends it, and base64 of NUL, user, NUL,
  // password as AUTH PLAIN sends it.
  for (const QByteArray& form : {secret.toUtf8(), secret.toUtf8().toBase64(),
                                 (QByteArray(1, '\0') + smtp_testing::kUser + QByteArray(1, '\0') + secret.toUtf8()).toBase64()})
    EXPECT_FALSE(all.contains(QString::fromLatin1(form))) << form.constData();
}

}  // namespace
