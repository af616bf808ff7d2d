/*
 * Renders a MimeMessage into the bytes sent after DATA: envelope-safe address checks, the
 * From/To/Cc/Subject/Date/Message-ID headers, then one part or a multipart/mixed body of parts.
 * Each part writes its own headers and a base64 body through AppendBase64. Header texts go through
 * HeaderText, which keeps printable ASCII as it is and turns anything else into folded RFC 2047
 * encoded words; AddressHeader and FileNameParameter build on it. The parts are rendered at each
 * render call, so an attachment's file is read then.
 */
#include "platform/smtp/MimeMessage.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "platform/smtp/MimePart.h"

namespace {

// Base64 in lines of 76 characters, each ended by CRLF.
void AppendBase64(QByteArray& out, const QByteArray& data) {
  const QByteArray encoded = data.toBase64();
  // Each 76-character line adds two bytes of CRLF, which is one byte per 38 encoded characters;
  // the extra 2 covers the shorter last line.
  out.reserve(out.size() + encoded.size() + encoded.size() / 38 + 2);
  for (int i = 0; i < encoded.size(); i += 76) {
    out.append(encoded.constData() + i, std::min(76, encoded.size() - i));
    out.append("\r\n");
  }
}

bool IsPlainHeaderText(const QString& text) {
  for (QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
  return true;
}

// A header text: as it is when it is printable ASCII, else RFC 2047 encoded words of whole
// UTF-8 characters, folded onto continuation lines. Line breaks never reach the header.
QByteArray HeaderText(const QString& text) {
  // Control characters and anything above '~' send the text to the encoded path.
  if (IsPlainHeaderText(text)) return text.toLatin1();
  QString clean = text;
  for (QChar& c : clean)
    if (c.unicode() < 0x20) c = ' ';
  QByteArray out;
  QByteArray chunk;
  auto flush = [&] {
    if (chunk.isEmpty()) return;
    // Every word after the first begins a continuation line (CRLF and a space), so the header is
    // folded between words.
    if (!out.isEmpty()) out += "\r\n ";
    out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
    chunk.clear();
  };
  for (int i = 0; i < clean.size(); ++i) {
    // A high surrogate is taken together with the next QChar, so the UTF-8 of one character (four
    // bytes for a pair) never splits across two encoded words.
    const int width = clean.at(i).isHighSurrogate() && i + 1 < clean.size() ? 2 : 1;
    const QByteArray character = clean.mid(i, width).toUtf8();
    // 45 bytes encode to 60 base64 characters; with "=?UTF-8?B?" and "?=" that makes a
    // 72-character word, within RFC 2047's limit of 75.
    if (chunk.size() + character.size() > 45) flush();
    chunk += character;
    i += width - 1;
  }
  flush();
  return out;
}

// "name" <address>, or the address alone without a name.
QByteArray AddressHeader(const EmailAddress& address) {
  const QByteArray bare = "<" + address.getAddress().toUtf8() + ">";
  const QString& name = address.getName();
  if (name.isEmpty()) return bare;
  // A name that is not printable ASCII becomes encoded words, which are left unquoted.
  if (!IsPlainHeaderText(name)) return HeaderText(name) + " " + bare;
  QByteArray quoted = "\"";
  for (QChar c : name) {
    // Inside the quoted string a quote or backslash is escaped: a"b becomes "a\"b" <x@y>.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c.toLatin1();
  }
  return quoted + "\" " + bare;
}

// A file name for a quoted header parameter.
QByteArray FileNameParameter(const QString& name) {
  // A non-ASCII file name becomes encoded words, wrapped in the quotes.
  if (!IsPlainHeaderText(name)) return "\"" + HeaderText(name) + "\"";
  QByteArray quoted;
  for (QChar c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c.toLatin1();
  }
  return "\"" + quoted + "\"";
}

}  // namespace

bool MimeText::render(QByteArray& out) const {
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  AppendBase64(out, text_.toUtf8());
  return true;
}

bool MimeAttachment::render(QByteArray& out) const {
  // A file that is already open is read from its start and left open. Otherwise it is opened, read
  // and closed again.
  if (!file_) return false;
  const bool wasOpen = file_->isOpen();
  if (!wasOpen && !file_->open(QIODevice::ReadOnly)) return false;
  if (wasOpen) file_->seek(0);
  const QByteArray data = file_->readAll();
  // The read error is taken before the file is closed.
  const bool readWell = file_->error() == QFileDevice::NoError;
  if (!wasOpen) file_->close();
  if (!readWell) return false;
  // Only the base name goes into the headers, without its directories.
  const QByteArray name = FileNameParameter(QFileInfo(file_->fileName()).fileName());
  out += "Content-Type: application/octet-stream; name=" + name + "\r\n";
  out += "Content-Disposition: attachment; filename=" + name + "\r\n";
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  AppendBase64(out, data);
  return true;
}

void MimeMessage::addRecipient(const EmailAddress& recipient, RecipientType type) {
  recipients_.append(Recipient{recipient, type});
}

void MimeMessage::addPart(MimePart* part) {
  // A null part is ignored.
  if (part) parts_.append(part);
}

QList<EmailAddress> MimeMessage::getRecipients() const {
  QList<EmailAddress> all;
  for (const Recipient& r : recipients_) all.append(r.address);
  return all;
}

bool MimeMessage::isSafeAddress(const QString& address) {
  if (!address.contains('@')) return false;
  for (QChar c : address)
    if (c.unicode() <= 0x20 || c == '<' || c == '>' || c.unicode() == 0x7f) return false;
  return true;
}

bool MimeMessage::render(QByteArray& out) const {
  out.clear();
  // With no parts or an unsafe sender, render fails before any header is written.
  if (parts_.isEmpty() || !isSafeAddress(sender_.getAddress())) return false;
  QByteArray to, cc;
  for (const Recipient& r : recipients_) {
    // Bcc addresses are checked too, because they go into RCPT TO; they are skipped only for the
    // headers.
    if (!isSafeAddress(r.address.getAddress())) return false;
    QByteArray& list = r.type == To ? to : cc;
    if (r.type == Bcc) continue;
    // Further addresses continue on folded lines after a comma.
    if (!list.isEmpty()) list += ",\r\n ";
    list += AddressHeader(r.address);
  }
  const QString sender = sender_.getAddress();
  out += "From: " + AddressHeader(sender_) + "\r\n";
  if (!to.isEmpty()) out += "To: " + to + "\r\n";
  if (!cc.isEmpty()) out += "Cc: " + cc + "\r\n";
  out += "Subject: " + HeaderText(subject_) + "\r\n";
  out += "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
  // The domain after the sender's last '@' names the Message-ID. isSafeAddress has already ensured
  // that an '@' is there.
  out += "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@" +
         sender.mid(sender.lastIndexOf('@') + 1).toUtf8() + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  // Without automatic MIME content, a single part's headers follow straight after MIME-Version.
  // With two or more parts the multipart form is used anyway.
  if (!autoMime_ && parts_.size() == 1) return parts_.first()->render(out);

  // The underscore is not in the base64 alphabet, so no base64 line of a part can match this
  // boundary.
  const QByteArray boundary = "=_orvane_" + QUuid::createUuid().toByteArray(QUuid::Id128);
  out += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
  for (const MimePart* part : parts_) {
    out += "--" + boundary + "\r\n";
    // If one part fails, the output is cleared, so the caller never gets a partial multipart body.
    if (!part->render(out)) {
      out.clear();
      return false;
    }
  }
  // The closing delimiter has two trailing dashes and ends the multipart body.
  out += "--" + boundary + "--\r\n";
  return true;
}
