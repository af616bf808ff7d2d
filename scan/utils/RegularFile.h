#pragma once

#include <cstddef>
#include <string>

namespace QN {

// Reads a file a user or another program handed us, within bounds: only a regular file (a
// FIFO, device or socket is refused without waiting on it: opening one could block forever
// and reading /dev/zero never ends), and at most maxBytes bytes, also when the file grows
// while it is read. text receives the whole file on success and is unchanged otherwise.
enum class RegularFileRead {
  kOk = 0,
  kCannotOpen,  // missing, no permission
  kNotRegular,  // folder, FIFO, device, socket
  kTooLarge,    // more than maxBytes bytes
  kReadFailed,  // an I/O error after opening
};
RegularFileRead ReadRegularFile(const char* path, size_t maxBytes, std::string& text);

// A few words for a log line: "cannot be opened", "is not a regular file", ...
const char* RegularFileReadText(RegularFileRead result);

}  // namespace QN
