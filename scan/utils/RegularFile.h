#pragma once

#include <cstddef>
#include <string>

namespace QN {

// Reads a file a user or another program handed us, within bounds: only a regular file (a
// FIFO, device or socket is refused without waiting on it: opening one could block forever
// and reading /dev/zero never ends), and at most maxBytes bytes, also when the file grows
// while it is read. text receives the whole file on success and is unchanged otherwise.
// Without followLink a symbolic link as the last name is refused too (kSymbolicLink): for a
// file an elevated run reads from a user's folder, where the link could name any file.
enum class RegularFileRead {
  kOk = 0,
  kCannotOpen,    // missing, no permission
  kNotRegular,    // folder, FIFO, device, socket
  kTooLarge,      // more than maxBytes bytes
  kReadFailed,    // an I/O error after opening
  kSymbolicLink,  // a link, when links are not followed
};
RegularFileRead ReadRegularFile(const char* path, size_t maxBytes, std::string& text,
                                bool followLink = true);

// A few words for a log line: "cannot be opened", "is not a regular file", ...
const char* RegularFileReadText(RegularFileRead result);

// The deepest element nesting of an XML text as TinyXML reads it (parsed as UTF-8 from the text
// and four NUL bytes after it), counted without recursion: TinyXML recurses per level, so a
// damaged file nested deep enough overflows its stack. The text is walked as TinyXML walks it,
// so nothing it reads as elements hides inside what a plainer count takes for a quoted value,
// a comment or a character: an unknown node such as <1 "> ends at its first '>', a comment's
// end is looked for after "<!--", a UTF-8 lead byte takes the bytes after it whatever they are,
// a numeric entity runs to the next ';'. Past a place where TinyXML stops reading (an error, or
// text after the last top-level node), every element start left counts one level deeper.
// Stops counting past `limit`.
int XmlNestingDepth(const char* text, size_t size, int limit);

}  // namespace QN
