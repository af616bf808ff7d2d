#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class MimeMessage;

// A blocking SMTP client on one connection, in the steps a sender takes: connect, log in, send,
// quit. libcurl makes the connection, runs TLS with the server's certificate and name verified
// against the system's authorities (plus those of setTrustedAuthorities), and reads the greeting;
// the later commands go over that same connection.
//
// Every step is bounded by the time limit (30 s unless set) and returns false on any error: a
// refused or unreachable server, a failed TLS handshake or verification, a time-out, a refused
// reply, a reply of more than 256 lines or 64 KiB (a server that keeps streaming lines fails the
// step at that bound or at the time limit, whichever comes first). Which step fails says what
// went wrong: connectToHost for the connection and TLS, login for the credentials, sendMail for
// the envelope or the data. The password is never logged.
class SmtpClient {
 public:
  // SslConnection: TLS from the first byte (port 465), the only type supported: the others
  // (plain text, STARTTLS) fail to connect, so no password can go out in clear.
  enum ConnectionType { TcpConnection = 0, SslConnection = 1, TlsConnection = 2 };
  static constexpr int kDefaultTimeoutMs = 30000;

  SmtpClient(const QString& host = "localhost", int port = 25, ConnectionType type = TcpConnection);
  // Closes the connection if quit did not.
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  void setUser(const QString& user) { user_ = user; }
  void setPassword(const QString& password) { password_ = password; }
  // The limit of each step in milliseconds (values below 1 select 1).
  void setTimeout(int milliseconds) { timeoutMs_ = milliseconds < 1 ? 1 : milliseconds; }

  // Connects (TLS verified), reads the greeting and introduces the client (EHLO). A connection
  // left from an earlier call is closed first.
  bool connectToHost();
  // AUTH PLAIN, or AUTH LOGIN when the server offers LOGIN but not PLAIN. Needs a connection
  // and a user name; true when the server accepted the user name and password.
  bool login();
  // MAIL FROM, RCPT TO for every recipient, DATA with the rendered message. False (nothing
  // sent) when the message cannot be rendered or an address is unsafe; false when the server
  // refuses the sender, a recipient or the data.
  bool sendMail(const MimeMessage& message);
  // QUIT and close; harmless without a connection.
  void quit();

  // PEM text of authorities trusted by every later connection of the process besides the
  // system's (replacing an earlier text; empty: the system's only). For tests: nothing reads
  // them from settings or the environment.
  static void setTrustedAuthorities(const QByteArray& pem);

 private:
  struct Reply {
    int code = 0;
    QByteArray text;  // every line of the reply, CRLF kept
  };
  class Connection;

  bool command(const QByteArray& line, Reply& reply, const char* what);
  bool expect(const Reply& reply, int low, int high, const char* what) const;
  void close();

  QString host_;
  int port_;
  ConnectionType type_;
  QString user_;
  QString password_;
  int timeoutMs_ = kDefaultTimeoutMs;
  std::unique_ptr<Connection> connection_;
  QByteArray extensions_;  // the EHLO reply
};
