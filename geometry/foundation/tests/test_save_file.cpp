// A save must never cost the file it replaces: a write that fails half way leaves the old file
// byte for byte and no temporary file behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "geometry/foundation/Parser.h"
#include "geometry/foundation/SaveFile.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/tests/FileSizeLimit.h"
#include "test_parser_util.h"

using namespace RIR;

namespace {

// Writes beyond the limit fail with EFBIG, as on a full disk.
int RunWithFileSizeLimit(rlim_t limitBytes, const std::function<int()>& body) {
  return rir_test::RunWithFileSizeLimit(limitBytes, false, body);
}

// A 60 x 60 vertex grid: a PLY of several tens of kilobytes.
std::unique_ptr<TriMesh> GridMesh(double z) {
  std::unique_ptr<TriMesh> m(new TriMesh());
  const int n = 60;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) m->InsertVertex(Vector3(x * 0.125, y * 0.125, z));
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      int a = y * n + x;
      m->InsertTriangle(a, a + 1, a + n);
      m->InsertTriangle(a + 1, a + n + 1, a + n);
    }
  return m;
}

}  // namespace

TEST(SaveFile, CommitReplacesTheTargetAndAnAbandonedSaveLeavesIt) {
  ParserTempDir dir;
  const std::string target = dir.Write("keep.bin", "old content");
  {
    SaveFile file(target);
    ASSERT_TRUE(file.IsOpen());
    file.Stream() << "half of the new";
    EXPECT_TRUE(FileExists(target + ".tmp"));
    // Leaves scope without Commit, as an early return or an exception does.
  }
  EXPECT_EQ(ReadBytes(target), "old content");
  EXPECT_FALSE(FileExists(target + ".tmp"));
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  {
    SaveFile file(target);
    file.Stream() << "new content";
    EXPECT_TRUE(file.Commit());
    EXPECT_FALSE(file.Commit());  // once only
  }
  EXPECT_EQ(ReadBytes(target), "new content");
  EXPECT_FALSE(FileExists(target + ".tmp"));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(SaveFileContent(dir.File("fresh.bin"), "abc", 3));
  EXPECT_EQ(ReadBytes(dir.File("fresh.bin")), "abc");

  // No folder, and a full device: nothing created, nothing left behind.
  SaveFile missing(dir.File("no/such/folder/x.bin"));
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(missing.Commit());
  const std::string full = FullDiskPath(dir.File(""), "bin");
  ASSERT_FALSE(full.empty());
  EXPECT_FALSE(SaveFileContent(full, "abc", 3));
  EXPECT_FALSE(FileExists(full));
  EXPECT_FALSE(FileExists(full + ".tmp"));
}

TEST(SaveFile, AWriteThatFailsHalfWayLeavesTheOldFileByteForByte) {
  ParserTempDir dir;
  const std::string keep = dir.File("keep.ply");
  ASSERT_EQ(Parser::ExportTriMesh(keep, GridMesh(1.0).get()), 0);
  const std::string old = ReadBytes(keep);
  ASSERT_GT(old.size(), 16384u);
  const std::string grid = dir.File("frame.gbg");
  const std::string bytes(20000, 'x');
  ASSERT_TRUE(SaveFileContent(grid, bytes.data(), bytes.size()));

  // The new mesh is as large as the old one: under a 4 KB limit its save fails half way.
  auto bigger = GridMesh(2.0);
  EXPECT_EQ(RunWithFileSizeLimit(4096, [&] { return Parser::ExportTriMesh(keep, bigger.get()) == -2 ? 0 : 1; }), 0);
  EXPECT_EQ(ReadBytes(keep), old);
  EXPECT_FALSE(FileExists(keep + ".tmp"));
  const std::string other(30000, 'y');
  EXPECT_EQ(RunWithFileSizeLimit(4096, [&] { return SaveFileContent(grid, other.data(), other.size()) ? 1 : 0; }), 0);
  EXPECT_EQ(ReadBytes(grid), bytes);
  EXPECT_FALSE(FileExists(grid + ".tmp"));

  // The same save without the limit goes through.
  EXPECT_EQ(Parser::ExportTriMesh(keep, bigger.get()), 0);
  EXPECT_NE(ReadBytes(keep), old);
}

// A device or a pipe as the target is written in place, never replaced by a plain file (a
// save over /dev/full as root once turned the device into an ordinary file).
TEST(SaveFile, APipeIsWrittenInPlaceNotReplaced) {
  char dir[] = "/tmp/savefile_fifoXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  const std::string text = "through the pipe";
  const bool saved = SaveFileContent(fifo, text.data(), text.size());
  // Should the save have gone elsewhere, release the waiting reader instead of hanging.
  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) close(fd);
  reader.join();
  EXPECT_TRUE(saved);
  EXPECT_EQ(received, text);
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(access((fifo + ".tmp").c_str(), F_OK), 0);
  unlink(fifo.c_str());
  rmdir(dir);
}

// Every failed save says why, with the file and the system's reason.
TEST(SaveFile, AFailureNamesTheFileAndTheReason) {
  ParserTempDir dir;
  const std::string plainFile = dir.Write("plain", "x");
  const std::string full = FullDiskPath(dir.File(""), "bin");
  ASSERT_FALSE(full.empty());
  struct Case {
    const char* what;
    std::string target;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"full disk", full, "No space left on device"},
      {"name too long", dir.File(std::string(300, 'n') + ".ply"), "File name too long"},
      {"folder is a file", plainFile + "/x.ply", "Not a directory"},
      {"missing folder", dir.File("no/such/x.ply"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SaveFile file(c.target);
    file.Stream() << std::string(100000, 'z');
    EXPECT_FALSE(file.Commit());
    EXPECT_NE(file.Error(), 0);
    EXPECT_NE(file.ErrorText().find(c.reason), std::string::npos) << file.ErrorText();
    EXPECT_NE(file.ErrorText().find(dir.File("")), std::string::npos) << file.ErrorText();
  }
  // A file-size limit hit half way through the writes, long before the commit.
  const std::string grid = dir.File("limited.bin");
  EXPECT_EQ(RunWithFileSizeLimit(4096, [&] {
              SaveFile file(grid);
              for (int i = 0; i < 100; ++i) file.Stream() << std::string(1000, 'q');
              if (file.Commit()) return 1;
              return file.ErrorText() == grid + ".tmp: File too large" ? 0 : 2;
            }),
            0);
  EXPECT_FALSE(FileExists(grid + ".tmp"));
  SaveFile fine(dir.File("fine.bin"));
  fine.Stream() << "ok";
  EXPECT_TRUE(fine.Commit());
  EXPECT_EQ(fine.Error(), 0);
  EXPECT_EQ(fine.ErrorText(), "");
}

// A set is all or nothing: one file that cannot be completed keeps every old file as it was
// and leaves no temporary file behind.
TEST(SaveFileSet, OneFailingFileKeepsEveryOldFile) {
  ParserTempDir dir;
  const std::string full = FullDiskPath(dir.File(""), "jpg");
  ASSERT_FALSE(full.empty());
  const std::string mesh = dir.Write("full.obj", "old mesh");
  const std::string material = dir.Write("full.mtl", "old material");
  const std::string image = dir.Write("full.jpg", "old image");
  {
    SaveFileSet set;
    set.Add(image).Stream() << std::string(50000, 'i');  // the disk is full for this one
    set.Add(material).Stream() << "new material";
    set.Add(mesh).Stream() << "new mesh";
    EXPECT_FALSE(set.Commit());
    EXPECT_FALSE(set.Commit());
    EXPECT_NE(set.ErrorText().find("full.jpg.tmp: No space left on device"), std::string::npos)
        << set.ErrorText();
  }
  EXPECT_EQ(ReadBytes(mesh), "old mesh");
  EXPECT_EQ(ReadBytes(material), "old material");
  EXPECT_EQ(ReadBytes(image), "old image");
  for (const std::string& f : {mesh, material, image}) EXPECT_FALSE(FileExists(f + ".tmp")) << f;

  // A set that is never committed leaves the old files too; one that is replaces them all.
  {
    SaveFileSet set;
    set.Add(material).Stream() << "abandoned";
    EXPECT_TRUE(FileExists(material + ".tmp"));
  }
  EXPECT_EQ(ReadBytes(material), "old material");
  EXPECT_FALSE(FileExists(material + ".tmp"));
  const std::string text = dir.File("a.txt");
  {
    SaveFileSet set;
    set.Add(material).Stream() << "new material";
    set.Add(text).Stream() << "new text";
    EXPECT_TRUE(set.Commit());
    EXPECT_EQ(set.ErrorText(), "");
  }
  EXPECT_EQ(ReadBytes(material), "new material");
  EXPECT_EQ(ReadBytes(text), "new text");
  EXPECT_FALSE(FileExists(material + ".tmp"));
  EXPECT_FALSE(FileExists(text + ".tmp"));
}

// A set whose last file runs into a file-size limit after the others were written whole.
TEST(SaveFileSet, AWriteFailingHalfWayInTheLastFileKeepsTheOthers) {
  ParserTempDir dir;
  const std::string small = dir.Write("small.mtl", "old material");
  const std::string big = dir.Write("big.obj", "old mesh");
  EXPECT_EQ(RunWithFileSizeLimit(4096, [&] {
              SaveFileSet set;
              set.Add(small).Stream() << "new material";
              set.Add(big).Stream() << std::string(100000, 'v');
              return set.Commit() ? 1 : 0;
            }),
            0);
  EXPECT_EQ(ReadBytes(small), "old material");
  EXPECT_EQ(ReadBytes(big), "old mesh");
  EXPECT_FALSE(FileExists(small + ".tmp"));
  EXPECT_FALSE(FileExists(big + ".tmp"));
}
