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

// The deepest element nesting of an XML text, counted without a parser (parsers recurse per
// level, so a damaged file nested deep enough overflows the stack); stops counting past
// `limit`. Comments, CDATA, declarations and end tags open nothing; a tag ending in "/>"
// closes itself; quoted attribute values may hold '>'.
int XmlNestingDepth(const char* text, size_t size, int limit);

}  // namespace QN
