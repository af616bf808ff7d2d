#pragma once

#include <QString>
#include <string>

#include "app/widgets/Prompter.h"

// Static helpers shared by the device driver and the user interface: files and folders,
// message boxes, address and mail checks, path bytes, Base64 and identifiers.
class KrUtil {
 public:
  KrUtil() = delete;

  // A new random UUID as 32 hexadecimal characters (no braces or dashes).
  static QString genuuid();
  // Removes the path when it names an existing file.
  static void deleteFile(const QString& path);
  // Removes the folder's visible files and sub-folders, then the folder itself when it became
  // empty. Hidden entries stay (and so does their folder); parent folders are never touched.
  static void deleteDirectory(const QString& path);

  // Standard Base64; CR LF after every 76 output characters (also at the very end when the
  // text ends there).
  static std::string base64Encode(const unsigned char* bytes, int count);
  // Decodes `length` characters (CR and LF skipped); each byte adds 1 to `count`, which the
  // caller sets beforehand.
  static std::string base64Decode(const char* text, int length, int& count);

  // Modal question box (Yes and No, window flags 7), run through the prompter; returns the
  // button pressed.
  static int showInformation(const QString& title, const QString& text,
                             Prompter& prompter = Prompter::real());
  // Modal information box with its default button; returns the exec result.
  static int showTextInformation(const QString& title, const QString& text,
                                 Prompter& prompter = Prompter::real());

  // Writes the bytes as a new file renamed over the old one (RIR::SaveFile: a link at the name
  // is replaced, never written through); true when every byte was written.
  static bool saveFile(const QString& path, const char* bytes, long count);
  // Copies, replacing an existing target; the same path is true, a missing source false.
  static bool copyFile(const QString& source, const QString& target);
  // Copies; an existing target is replaced only with `replace`, and counts as success.
  static bool copyFileToPath(const QString& source, const QString& target, bool replace);
  // Seeds the settings file: makes "<home>/tessarydata/config" when missing and copies the
  // bundle's default "<application folder>/../Resources/config.xml" into it, never over a file
  // already there. False without the bundle's file (then nothing is copied).
  static bool getConfigFileForMac();
  // The same for the given home and application folders.
  static bool getConfigFileForMac(const QString& homeFolder, const QString& applicationFolder);
  // Free space of the volume holding the path, in MiB (0 when unknown).
  static int getDiskFreeSizeM(const QString& path);

  // Four decimal fields 0..255 joined by single dots (blanks at the ends ignored, no leading
  // zero in a field above 0, at most 111 characters after trimming). Null is false.
  static bool isIpFormatRight(const char* text);
  // The whole text matches "[a-zA-Z0-9]+@[a-zA-Z0-9]+.[a-zA-Z0-9]+$" (the "." is any character).
  static bool isMailboxFormatRight(const QString& text);
  // The bytes of a path or project name for the file system and the scan layer (UTF-8 here),
  // up to the first NUL.
  static std::string qstringToString(const QString& text);
};
