/*
 * Table tests for the simulator's file-transfer helpers: parsing a download request, parsing an
 * upload request, and the in-memory FileStore. A download request is the access prefix, a device
 * path and, after an optional bar, a local path, with its length passed by pointer. An upload
 * request is the prefix and path ended by a NUL, then the file bytes, returned as a pointer and a
 * size. Each parse returns 0, kErrArgument or kErrPrefix, and outputs are checked only on 0.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/tz_sim/Controller.h"
#include "platform/tz_sim/detail/FileStore.h"

namespace tzsim::detail {
namespace {

TEST(TzSimTransfer, DownloadRequests) {
  const std::string p = kFileAccessPrefix;
  struct Row {
    std::string text;
    int lengthDelta;  // added to the text's length
    int result;
    std::string device, local;
    bool hasLocal;
  };
  // Rows cover a pair with a local path, a device path alone, a bar inside the local path, a
  // length off by one either way, a wrong or cut-short prefix, a relative device path, an empty
  // local path and a path through "..".
  const Row rows[] = {
      {p + "/data/camparam/Pl.bin|/home/u/tessarydata/data/Pl.bin", 0, 0, "/data/camparam/Pl.bin",
       "/home/u/tessarydata/data/Pl.bin", true},
      {p + "/data/wpa_supplicant.config", 0, 0, "/data/wpa_supplicant.config", "", false},
      {p + "/data/a|/tmp/x|y", 0, 0, "/data/a", "/tmp/x|y", true},  // the first bar splits
      {p + "/data/a|/tmp/x", -1, kErrArgument, "", "", false},      // length does not match
      {p + "/data/a|/tmp/x", 1, kErrArgument, "", "", false},
      {"0123456789abcdef/data/a|/tmp/x", 0, kErrPrefix, "", "", false},
      {p.substr(0, 10), 0, kErrPrefix, "", "", false},
      {p + "data/a|/tmp/x", 0, kErrArgument, "", "", false},  // device path not absolute
      {p + "/data/a|", 0, kErrArgument, "", "", false},
      {p + "/data/../etc/x|/tmp/x", 0, kErrArgument, "", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // A delta of -1 or +1 makes the passed length disagree with the text, which the parser
    // refuses.
    int length = static_cast<int>(r.text.size()) + r.lengthDelta;
    DownloadRequest out;
    ASSERT_EQ(ParseDownloadRequest(r.text.c_str(), &length, out), r.result);
    // Only successful rows have outputs to compare.
    if (r.result != 0) continue;
    EXPECT_EQ(out.devicePath, r.device);
    EXPECT_EQ(out.localPath, r.local);
    EXPECT_EQ(out.hasLocalPath, r.hasLocal);
  }
  DownloadRequest out;
  // A null text with a null length must give kErrArgument.
  EXPECT_EQ(ParseDownloadRequest(nullptr, nullptr, out), kErrArgument);
}

TEST(TzSimTransfer, UploadRequests) {
  // Builds the header bytes, a NUL unless nul is false, then the body.
  auto make = [](const std::string& head, const std::string& body, bool nul = true) {
    std::vector<char> b(head.begin(), head.end());
    if (nul) b.push_back('\0');
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  const std::string p = kFileAccessPrefix;
  std::string path;
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::string body("a\0b", 3);  // file bytes may hold NULs
  auto good = make(p + "/tmp/webroot/up", body);
  ASSERT_EQ(ParseUploadRequest(good.data(), static_cast<int>(good.size()), path, data, size), 0);
  EXPECT_EQ(path, "/tmp/webroot/up");
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(data, body.data(), 3), 0);
  auto empty = make(p + "/tmp/e", "");
  ASSERT_EQ(ParseUploadRequest(empty.data(), static_cast<int>(empty.size()), path, data, size), 0);
  EXPECT_EQ(size, 0u);
  // A header with no NUL before the end of the buffer is refused.
  auto noNul = make(p + "/tmp/x", "", false);
  EXPECT_EQ(ParseUploadRequest(noNul.data(), static_cast<int>(noNul.size()), path, data, size), kErrArgument);
  auto wrong = make("ffffffffffffffff/tmp/x", "abc");
  EXPECT_EQ(ParseUploadRequest(wrong.data(), static_cast<int>(wrong.size()), path, data, size), kErrPrefix);
  // A zero length is refused although the buffer itself is well formed.
  EXPECT_EQ(ParseUploadRequest(good.data(), 0, path, data, size), kErrArgument);
}

// Writing a file makes its parent folder exist. A move creates the destination's folders, drops
// the source and keeps all 8 bytes of "firmware". Moving a source that is gone returns false.
TEST(TzSimTransfer, FileStoreKeepsFoldersAndMoves) {
  FileStore fs;
  fs.Write("/tmp/preisp.rkl", "firmware");
  EXPECT_TRUE(fs.FolderExists("/tmp"));
  EXPECT_TRUE(fs.Move("/tmp/preisp.rkl", "/data/firmware/preisp.rkl.look"));
  EXPECT_FALSE(fs.Exists("/tmp/preisp.rkl"));
  ASSERT_TRUE(fs.Read("/data/firmware/preisp.rkl.look"));
  EXPECT_EQ(fs.Read("/data/firmware/preisp.rkl.look")->size(), 8u);
  EXPECT_TRUE(fs.FolderExists("/data/firmware"));
  EXPECT_FALSE(fs.Move("/tmp/preisp.rkl", "/data/x"));
}

}  // namespace
}  // namespace tzsim::detail
