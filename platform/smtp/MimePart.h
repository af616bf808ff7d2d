#pragma once

#include <QByteArray>
#include <QString>

class QFile;

// One part of a MIME message: its headers and its body, ready for the wire (CRLF line ends,
// base64 bodies in lines of 76 characters).
class MimePart {
 public:
  virtual ~MimePart() = default;
  // Header lines and body of the part, each line ended by CRLF; false when the content cannot be
  // had (an attachment's file that cannot be read).
  virtual bool render(QByteArray& out) const = 0;
};

// A text/plain part in UTF-8.
class MimeText : public MimePart {
 public:
  explicit MimeText(const QString& text = QString()) : text_(text) {}
  void setText(const QString& text) { text_ = text; }
  const QString& getText() const { return text_; }
  bool render(QByteArray& out) const override;

 private:
  QString text_;
};

// A file attached under its own file name. The file is not owned and is read (opened and closed
// again when it was not open) each time the message is rendered, that is when it is sent.
class MimeAttachment : public MimePart {
 public:
  explicit MimeAttachment(QFile* file) : file_(file) {}
  bool render(QByteArray& out) const override;

 private:
  QFile* file_;
};
