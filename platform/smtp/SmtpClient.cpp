#include "platform/smtp/SmtpClient.h"

#include <curl/curl.h>
#include <poll.h>
#include <unistd.h>

#include <QDebug>
#include <cctype>
#include <chrono>
#include <mutex>

#include "platform/smtp/MimeMessage.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bounds of one reply. The longest real reply, EHLO, has a line per extension (a few dozen);
// beyond these the server is streaming, not answering.
constexpr int kMaxReplyLines = 256;
constexpr int kMaxReplyBytes = 64 * 1024;

std::mutex gAuthoritiesMutex;
QByteArray gAuthorities;

// libcurl's global set-up, once per process before the first handle.
void GlobalInit() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// The payload after DATA: a dot opening a line gets a second one, and the end marker follows.
// Copied in runs between such dots: the body is megabytes of base64, where they never occur.
QByteArray DotStuffed(const QByteArray& message) {
  QByteArray out;
  out.reserve(message.size() + 8);
  int from = 0;
  if (message.startsWith('.')) out.append('.');
  for (int dot; (dot = message.indexOf("\n.", from)) >= 0; from = dot + 1) {
    out.append(message.constData() + from, dot + 1 - from);
    out.append('.');
  }
  out.append(message.constData() + from, message.size() - from);
  if (!out.endsWith("\r\n")) out.append("\r\n");
  out.append(".\r\n");
  return out;
}

// The name the client gives in EHLO: this machine's name when it is a plain host name.
QByteArray ClientName() {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) return "localhost";
  const QByteArray name(buffer);
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return "localhost";
  return name.isEmpty() ? QByteArray("localhost") : name;
}

}  // namespace

// One libcurl connection used through curl_easy_send and curl_easy_recv, with a deadline per
// step and the bytes received beyond the last reply.
class SmtpClient::Connection {
 public:
  Connection() : curl_(curl_easy_init()) {}
  ~Connection() {
    if (curl_) curl_easy_cleanup(curl_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  CURL* handle() const { return curl_; }
  void startStep(int timeoutMs) { deadline_ = Clock::now() + std::chrono::milliseconds(timeoutMs); }

  bool open() {
    if (curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &socket_) != CURLE_OK) return false;
    return socket_ != CURL_SOCKET_BAD;
  }

  bool send(const QByteArray& bytes) {
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0) {
      size_t sent = 0;
      const CURLcode result = curl_easy_send(curl_, data, left, &sent);
      if (result == CURLE_AGAIN) {
        if (!wait(POLLOUT)) return false;
        continue;
      }
      if (result != CURLE_OK) return fail(result);
      data += sent;
      left -= sent;
    }
    return true;
  }

  // One whole reply: lines "ddd-text" and a last line "ddd text", each ended by CRLF. Fails
  // when the reply outgrows its bounds or the step's deadline passes, even while bytes keep
  // coming: a server streaming continuation lines never has to wait for data.
  bool receive(Reply& reply) {
    reply = Reply();
    int lines = 0;
    for (;;) {
      int end;
      while ((end = buffer_.indexOf("\r\n")) >= 0) {
        const QByteArray line = buffer_.left(end + 2);
        buffer_.remove(0, end + 2);
        reply.text += line;
        ++lines;
        if (line.size() < 5 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
            !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2]))) {
          qDebug("SMTP: malformed reply line");
          return false;
        }
        if (line[3] == ' ' || line[3] == '\r') {
          reply.code = line.left(3).toInt();
          return true;
        }
        if (lines >= kMaxReplyLines) {
          qDebug("SMTP: reply too long: more than %d lines", kMaxReplyLines);
          return false;
        }
      }
      if (reply.text.size() + buffer_.size() > kMaxReplyBytes) {
        qDebug("SMTP: reply too long: more than %d bytes", kMaxReplyBytes);
        return false;
      }
      if (Clock::now() >= deadline_) {
        qDebug("SMTP: time-out");
        return false;
      }
      char chunk[4096];
      size_t got = 0;
      const CURLcode result = curl_easy_recv(curl_, chunk, sizeof(chunk), &got);
      if (result == CURLE_AGAIN) {
        if (!wait(POLLIN)) return false;
        continue;
      }
      if (result != CURLE_OK) return fail(result);
      if (got == 0) {
        qDebug("SMTP: the server closed the connection");
        return false;
      }
      buffer_.append(chunk, static_cast<int>(got));
    }
  }

 private:
  bool wait(short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      qDebug("SMTP: time-out");
      return false;
    }
    pollfd fd{static_cast<int>(socket_), events, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left));
    if (ready > 0) return true;
    qDebug(ready == 0 ? "SMTP: time-out" : "SMTP: poll failed");
    return false;
  }
  static bool fail(CURLcode result) {
    qDebug("SMTP: %s", curl_easy_strerror(result));
    return false;
  }

  CURL* curl_;
  curl_socket_t socket_ = CURL_SOCKET_BAD;
  Clock::time_point deadline_;
  QByteArray buffer_;
};

SmtpClient::SmtpClient(const QString& host, int port, ConnectionType type) : host_(host), port_(port), type_(type) {}

SmtpClient::~SmtpClient() = default;

void SmtpClient::setTrustedAuthorities(const QByteArray& pem) {
  std::lock_guard<std::mutex> lock(gAuthoritiesMutex);
  gAuthorities = pem;
}

void SmtpClient::close() {
  connection_.reset();
  extensions_.clear();
}

bool SmtpClient::connectToHost() {
  close();
  if (type_ != SslConnection) {
    qDebug("SMTP: only connections with TLS from the first byte are supported");
    return false;
  }
  if (host_.isEmpty() || port_ <= 0 || port_ > 65535) {
    qDebug("SMTP: no server");
    return false;
  }
  GlobalInit();
  auto connection = std::make_unique<Connection>();
  CURL* curl = connection->handle();
  if (!curl) return false;
  // IPv6 literals go in brackets; anything else that is not a plain host name is refused by
  // libcurl's URL parser.
  const QString host = host_.contains(':') ? "[" + host_ + "]" : host_;
  const QByteArray url = QString("smtps://%1:%2").arg(host).arg(port_).toUtf8();
  QByteArray authorities;
  {
    std::lock_guard<std::mutex> lock(gAuthoritiesMutex);
    authorities = gAuthorities;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.constData());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtps");
  // Connection, TLS and greeting only; the commands follow over the same socket.
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs_));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs_));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_blob blob{};
  if (!authorities.isEmpty()) {
    blob.data = authorities.data();
    blob.len = static_cast<size_t>(authorities.size());
    blob.flags = CURL_BLOB_COPY;
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) {
    qDebug().noquote() << "SMTP: connection to" << host_ << "port" << port_ << "failed:" << curl_easy_strerror(result);
    return false;
  }
  if (!connection->open()) return false;
  connection_ = std::move(connection);

  // libcurl has read the greeting and said EHLO; ours learns what the server offers.
  Reply reply;
  if (!command("EHLO " + ClientName() + "\r\n", reply, "EHLO") || !expect(reply, 250, 250, "EHLO")) {
    close();
    return false;
  }
  extensions_ = reply.text;
  return true;
}

bool SmtpClient::login() {
  if (!connection_) {
    qDebug("SMTP: login without a connection");
    return false;
  }
  if (user_.isEmpty()) {
    qDebug("SMTP: login without a user name");
    return false;
  }
  // The mechanisms of the "250-AUTH ..." line.
  QList<QByteArray> mechanisms;
  for (const QByteArray& line : extensions_.split('\n')) {
    const QByteArray words = line.mid(4).trimmed().toUpper();
    if (words.startsWith("AUTH ") || words.startsWith("AUTH=")) mechanisms += words.mid(5).split(' ');
  }
  const QByteArray user = user_.toUtf8();
  const QByteArray password = password_.toUtf8();
  Reply reply;
  if (mechanisms.contains("LOGIN") && !mechanisms.contains("PLAIN")) {
    if (!command("AUTH LOGIN\r\n", reply, "AUTH LOGIN") || !expect(reply, 334, 334, "AUTH LOGIN")) return false;
    if (!command(user.toBase64() + "\r\n", reply, "user name") || !expect(reply, 334, 334, "user name")) return false;
  } else {
    const QByteArray token = QByteArray(1, '\0') + user + QByteArray(1, '\0') + password;
    if (!command("AUTH PLAIN\r\n", reply, "AUTH PLAIN") || !expect(reply, 334, 334, "AUTH PLAIN")) return false;
    if (!command(token.toBase64() + "\r\n", reply, "credentials")) return false;
    return expect(reply, 235, 235, "login");
  }
  if (!command(password.toBase64() + "\r\n", reply, "password")) return false;
  return expect(reply, 235, 235, "login");
}

bool SmtpClient::sendMail(const MimeMessage& message) {
  if (!connection_) {
    qDebug("SMTP: sendMail without a connection");
    return false;
  }
  const QList<EmailAddress> recipients = message.getRecipients();
  if (recipients.isEmpty()) {
    qDebug("SMTP: a mail without recipients");
    return false;
  }
  QByteArray body;
  if (!message.render(body)) {
    qDebug("SMTP: the mail cannot be put together");
    return false;
  }
  Reply reply;
  const QByteArray from = message.getSender().getAddress().toUtf8();
  if (!command("MAIL FROM:<" + from + ">\r\n", reply, "MAIL FROM") || !expect(reply, 250, 250, "MAIL FROM"))
    return false;
  for (const EmailAddress& to : recipients) {
    if (!command("RCPT TO:<" + to.getAddress().toUtf8() + ">\r\n", reply, "RCPT TO") ||
        !expect(reply, 250, 251, "RCPT TO"))
      return false;
  }
  if (!command("DATA\r\n", reply, "DATA") || !expect(reply, 354, 354, "DATA")) return false;
  connection_->startStep(timeoutMs_);
  if (!connection_->send(DotStuffed(body)) || !connection_->receive(reply)) return false;
  return expect(reply, 250, 250, "the mail");
}

void SmtpClient::quit() {
  if (connection_) {
    Reply reply;
    command("QUIT\r\n", reply, "QUIT");
  }
  close();
}

bool SmtpClient::command(const QByteArray& line, Reply& reply, const char* what) {
  connection_->startStep(timeoutMs_);
  if (connection_->send(line) && connection_->receive(reply)) return true;
  // Only the step's name is logged: the line may hold credentials.
  qDebug("SMTP: %s: no answer", what);
  return false;
}

bool SmtpClient::expect(const Reply& reply, int low, int high, const char* what) const {
  if (reply.code >= low && reply.code <= high) return true;
  // The server's first line (code and reason) tells why; our own lines are never logged.
  const QByteArray first = reply.text.left(reply.text.indexOf('\r')).left(200);
  qDebug().noquote() << "SMTP:" << what << "refused:" << QString::fromLatin1(first);
  return false;
}
