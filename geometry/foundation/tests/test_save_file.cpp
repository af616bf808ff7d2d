// A save must never cost the file it replaces: a write that fails half way leaves the old file
// byte for byte and no temporary file behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "geometry/foundation/Parser.h"
#include "geometry/foundation/SaveFile.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/tests/FileSizeLimit.h"
#include "geometry/testsupport/FullDevice.h"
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

// A full device in the folder where one can be made, else /dev/full itself.
std::string FullOrDevFull(const ParserTempDir& dir, const std::string& ext) {
  const std::string full = FullDiskPath(dir.File(""), ext);
  return full.empty() ? std::string("/dev/full") : full;
}

// The names in a folder, sorted: what a save left beside its target.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(SaveFile, CommitReplacesTheTargetAndAnAbandonedSaveLeavesIt) {
  ParserTempDir dir;
  const std::string target = dir.Write("keep.bin", "old content");
  {
    SaveFile file(target);
    ASSERT_TRUE(file.IsOpen());
    file.Stream() << "half of the new";
    EXPECT_EQ(file.TempName(), target + ".tmp-0");
    EXPECT_TRUE(FileExists(file.TempName()));
    // Leaves scope without Commit, as an early return or an exception does.
  }
  EXPECT_EQ(ReadBytes(target), "old content");
  EXPECT_EQ(Entries(dir.File("")), (std::vector<std::string>{"keep.bin"}));
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  {
    SaveFile file(target);
    file.Stream() << "new content";
    EXPECT_TRUE(file.Commit());
    EXPECT_FALSE(file.Commit());  // once only
  }
  EXPECT_EQ(ReadBytes(target), "new content");
  EXPECT_EQ(Entries(dir.File("")), (std::vector<std::string>{"keep.bin"}));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(SaveFileContent(dir.File("fresh.bin"), "abc", 3));
  EXPECT_EQ(ReadBytes(dir.File("fresh.bin")), "abc");

  // No folder, and a full device: nothing created, nothing left behind.
  SaveFile missing(dir.File("no/such/folder/x.bin"));
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(missing.Commit());
  const std::string full = FullOrDevFull(dir, "bin");
  EXPECT_FALSE(SaveFileContent(full, "abc", 3));
  EXPECT_TRUE(testsupport::IsCharDevice(full));
  EXPECT_FALSE(FileExists(full + ".tmp-0"));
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
  const std::string other(30000, 'y');
  EXPECT_EQ(RunWithFileSizeLimit(4096, [&] { return SaveFileContent(grid, other.data(), other.size()) ? 1 : 0; }), 0);
  EXPECT_EQ(ReadBytes(grid), bytes);
  EXPECT_EQ(Entries(dir.File("")), (std::vector<std::string>{"frame.gbg", "keep.ply"}));

  // The same save without the limit goes through.
  EXPECT_EQ(Parser::ExportTriMesh(keep, bigger.get()), 0);
  EXPECT_NE(ReadBytes(keep), old);
}

// A device or a pipe as the target is written in place, never replaced by a plain file (a
// save over /dev/full as root once turned the device into an ordinary file). The writes wait
// for the reader: more than a pipe holds goes through whole.
TEST(SaveFile, APipeIsWrittenInPlaceNotReplaced) {
  char dir[] = "/tmp/savefile_fifoXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader is there before the save: one that comes later finds the save failed.
  const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(readEnd, 0);
  ASSERT_EQ(fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) & ~O_NONBLOCK), 0);
  std::string received;
  std::atomic<bool> saveEnded{false};
  std::thread reader([&] {
    // Before the save opens the pipe, and after it closed it, a read finds no writer.
    char buffer[4096];
    for (;;) {
      const bool ended = saveEnded;
      const ssize_t n = read(readEnd, buffer, sizeof buffer);
      if (n > 0)
        received.append(buffer, size_t(n));
      else if (ended)
        break;
      else
        usleep(1000);
    }
  });
  std::string text = "through the pipe";
  text += std::string(300000, 'p');
  const bool saved = SaveFileContent(fifo, text.data(), text.size());
  saveEnded = true;
  reader.join();
  close(readEnd);
  EXPECT_TRUE(saved);
  EXPECT_EQ(received, text);
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(access((fifo + ".tmp-0").c_str(), F_OK), 0);
  unlink(fifo.c_str());
  rmdir(dir);
}

// Every failed save says why, with the file and the system's reason.
TEST(SaveFile, AFailureNamesTheFileAndTheReason) {
  ParserTempDir dir;
  const std::string plainFile = dir.Write("plain", "x");
  const std::string full = FullOrDevFull(dir, "bin");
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
    EXPECT_EQ(file.ErrorText().rfind(c.target, 0), 0u) << file.ErrorText();
  }
  // A file-size limit hit half way through the writes, long before the commit.
  const std::string grid = dir.File("limited.bin");
  EXPECT_EQ(RunWithFileSizeLimit(4096, [&] {
              SaveFile file(grid);
              for (int i = 0; i < 100; ++i) file.Stream() << std::string(1000, 'q');
              if (file.Commit()) return 1;
              return file.ErrorText() == grid + ".tmp-0: File too large" ? 0 : 2;
            }),
            0);
  EXPECT_FALSE(FileExists(grid + ".tmp-0"));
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
  const std::string image = FullOrDevFull(dir, "jpg");
  const std::string mesh = dir.Write("full.obj", "old mesh");
  const std::string material = dir.Write("full.mtl", "old material");
  const std::vector<std::string> before = Entries(dir.File(""));
  {
    SaveFileSet set;
    set.Add(image).Stream() << std::string(50000, 'i');  // the disk is full for this one
    set.Add(material).Stream() << "new material";
    set.Add(mesh).Stream() << "new mesh";
    EXPECT_FALSE(set.Commit());
    EXPECT_FALSE(set.Commit());
    EXPECT_EQ(set.ErrorText(), image + ": No space left on device");
  }
  EXPECT_EQ(ReadBytes(mesh), "old mesh");
  EXPECT_EQ(ReadBytes(material), "old material");
  EXPECT_TRUE(testsupport::IsCharDevice(image));
  EXPECT_EQ(Entries(dir.File("")), before);

  // A set that is never committed leaves the old files too; one that is replaces them all.
  {
    SaveFileSet set;
    SaveFile& file = set.Add(material);
    file.Stream() << "abandoned";
    EXPECT_TRUE(FileExists(file.TempName()));
  }
  EXPECT_EQ(ReadBytes(material), "old material");
  EXPECT_EQ(Entries(dir.File("")), before);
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
  std::vector<std::string> after = before;
  after.insert(after.begin(), "a.txt");
  EXPECT_EQ(Entries(dir.File("")), after);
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
  EXPECT_EQ(Entries(dir.File("")), (std::vector<std::string>{"big.obj", "small.mtl"}));
}

namespace {

// Another user's file "another user's" at name; only root can make one (false elsewhere).
bool PlantOtherUsersFile(const ParserTempDir& dir, const std::string& name) {
  if (geteuid() != 0) return false;
  dir.Write(name, "another user's");
  return chown(dir.File(name).c_str(), 65534, 65534) == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Reads a pipe on its own thread; Release lets a reader that no writer came to go.
class PipeReader {
 public:
  explicit PipeReader(const std::string& fifo) : mFifo(fifo), mThread([this] { Read(); }) {}
  std::string Release() {
    for (int i = 0; i < 500 && !mDone; ++i) {
      const int fd = open(mFifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        close(fd);
        break;
      }
      usleep(10000);
    }
    mThread.join();
    return mReceived;
  }

 private:
  void Read() {
    std::ifstream in(mFifo, std::ios::binary);
    mReceived.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    mDone = true;
  }
  std::string mFifo;
  std::string mReceived;
  std::atomic<bool> mDone{false};
  std::thread mThread;
};

}  // namespace

// Entries that someone else placed at the names a save writes through never receive the
// save: a link there once made an export overwrite a root-only file it pointed at (and give it
// the export's mode). They are neither followed, truncated nor removed.
TEST(SaveFile, NothingPlacedBesideTheTargetIsFollowedOrTruncated) {
  ParserTempDir dir;
  const std::string victim = dir.Write("victim", "root-only secret");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  const std::string target = dir.Write("scan.stl", "old export");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(symlink(victim.c_str(), (target + ".tmp").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (target + ".tmp-0").c_str()), 0);
  ASSERT_EQ(symlink("/no/such/file", (target + ".tmp-1").c_str()), 0);
  ASSERT_EQ(link(victim.c_str(), (target + ".tmp-2").c_str()), 0);
  ASSERT_EQ(mkfifo((target + ".tmp-3").c_str(), 0666), 0);
  ASSERT_EQ(mkdir((target + ".tmp-4").c_str(), 0755), 0);
  const bool root = PlantOtherUsersFile(dir, "scan.stl.tmp-5");
  const std::vector<std::string> planted = Entries(dir.File(""));

  SaveFile file(target);
  ASSERT_TRUE(file.IsOpen()) << file.ErrorText();
  EXPECT_EQ(file.TempName(), target + (root ? ".tmp-6" : ".tmp-5"));
  file.Stream() << "new export";
  ASSERT_TRUE(file.Commit()) << file.ErrorText();

  EXPECT_EQ(ReadBytes(target), "new export");
  EXPECT_TRUE(S_ISREG(ModeOf(target)));
  EXPECT_EQ(ReadBytes(victim), "root-only secret");
  EXPECT_EQ(ModeOf(victim) & 07777, 0600u);
  EXPECT_EQ(Entries(dir.File("")), planted);
  EXPECT_TRUE(S_ISLNK(ModeOf(target + ".tmp")));
  EXPECT_TRUE(S_ISLNK(ModeOf(target + ".tmp-0")));
  EXPECT_TRUE(S_ISFIFO(ModeOf(target + ".tmp-3")));
  if (root) { EXPECT_EQ(ReadBytes(target + ".tmp-5"), "another user's"); }

  // Every name taken: the save fails and touches nothing.
  for (int n = root ? 6 : 5; n < 16; ++n)
    ASSERT_EQ(symlink(victim.c_str(), (target + ".tmp-" + std::to_string(n)).c_str()), 0);
  SaveFile full(target);
  EXPECT_FALSE(full.IsOpen());
  EXPECT_EQ(full.Error(), EEXIST);
  EXPECT_EQ(full.ErrorText(), target + ".tmp-15: File exists (every temporary name is taken)");
  EXPECT_FALSE(full.Commit());
  EXPECT_EQ(ReadBytes(target), "new export");
  EXPECT_EQ(ReadBytes(victim), "root-only secret");
}

// A link at the target's own name is replaced, never followed: not to a file, not to a pipe
// or device it names (writing in place is for a target that is itself one).
TEST(SaveFile, ALinkAsTheTargetIsReplacedNotFollowed) {
  ParserTempDir dir;
  const std::string victim = dir.Write("victim", "keep me");
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string toFile = dir.File("to-file.ply");
  const std::string toPipe = dir.File("to-pipe.ply");
  ASSERT_EQ(symlink(victim.c_str(), toFile.c_str()), 0);
  ASSERT_EQ(symlink(fifo.c_str(), toPipe.c_str()), 0);

  PipeReader reader(fifo);
  EXPECT_TRUE(SaveFileContent(toPipe, "through the link", 16));
  EXPECT_EQ(reader.Release(), "");
  EXPECT_TRUE(SaveFileContent(toFile, "new", 3));

  EXPECT_EQ(ReadBytes(victim), "keep me");
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
  // Read only as regular files: a link left to the pipe would block the reading.
  ASSERT_TRUE(S_ISREG(ModeOf(toPipe)));
  ASSERT_TRUE(S_ISREG(ModeOf(toFile)));
  EXPECT_EQ(ReadBytes(toPipe), "through the link");
  EXPECT_EQ(ReadBytes(toFile), "new");
}

// A new file has the default mode; a replaced one keeps its permission bits exactly, whatever
// the umask, but never a set-id bit: the file is now the saving user's, often root's.
TEST(SaveFile, TheNewFileHasTheModeTheTargetShouldHave) {
  ParserTempDir dir;
  struct Case {
    const char* what;
    mode_t old;  // 0: no old file
    mode_t umask;
    mode_t expected;
    mode_t newFileMode = 0666;
  };
  const Case cases[] = {
      {"new file", 0, 022, 0644},
      {"new file, private umask", 0, 077, 0600},
      {"new private file", 0, 0, 0600, 0600},
      {"new file, set-user-id asked", 0, 022, 0755, 04755},
      {"group-writable file", 0664, 022, 0664},
      {"private file", 0600, 0, 0600},
      {"read-only file", 0400, 022, 0400},
      {"set-user-id program", 04755, 022, 0755},
      {"set-group-id folder mode", 02775, 002, 0775},
      {"existing file keeps its mode over the new-file mode", 0644, 022, 0644, 0600},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir.File("file" + std::to_string(n++));
    if (c.old != 0) {
      dir.Write(target.substr(target.rfind('/') + 1), "old");
      ASSERT_EQ(chmod(target.c_str(), c.old), 0);
    }
    const mode_t previous = umask(c.umask);
    const bool saved = SaveFileContent(target, "new", 3, c.newFileMode);
    umask(previous);
    EXPECT_TRUE(saved);
    EXPECT_EQ(ReadBytes(target), "new");
    EXPECT_EQ(ModeOf(target) & 07777, c.expected);
  }
}

// A save killed half way leaves its temporary (tens of megabytes for a mesh); the next save of
// that file removes it. A temporary whose save still runs, and anything that is not such a
// leftover of ours, stays.
TEST(SaveFile, TheNextSaveRemovesWhatAKilledSaveLeft) {
  ParserTempDir dir;
  const std::string target = dir.Write("mesh.ply", "old mesh");
  const pid_t pid = fork();
  if (pid == 0) {
    SaveFile file(target);
    file.Stream() << std::string(1 << 20, 'k');
    file.Stream().flush();
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadBytes(target + ".tmp-0").size(), size_t(1) << 20);
  EXPECT_EQ(ReadBytes(target), "old mesh");

  // Not leftovers of ours: a second link to a file, a link, another user's file.
  const std::string other = dir.Write("other", "kept");
  ASSERT_EQ(link(other.c_str(), (target + ".tmp-1").c_str()), 0);
  ASSERT_EQ(symlink(other.c_str(), (target + ".tmp-2").c_str()), 0);
  const bool root = PlantOtherUsersFile(dir, "mesh.ply.tmp-3");
  const std::vector<std::string> foreign = Entries(dir.File(""));

  // A save that is under way holds its temporary: a second save of the same file beside it
  // takes another name and both complete.
  SaveFile first(target);
  ASSERT_TRUE(first.IsOpen());
  EXPECT_EQ(first.TempName(), target + ".tmp-0");  // the leftover's name, free again
  first.Stream() << "first";
  {
    SaveFile second(target);
    ASSERT_TRUE(second.IsOpen());
    EXPECT_EQ(second.TempName(), target + (root ? ".tmp-4" : ".tmp-3"));
    second.Stream() << "second";
    EXPECT_TRUE(FileExists(first.TempName()));
    EXPECT_TRUE(second.Commit()) << second.ErrorText();
  }
  EXPECT_EQ(ReadBytes(target), "second");
  EXPECT_TRUE(first.Commit()) << first.ErrorText();
  EXPECT_EQ(ReadBytes(target), "first");
  std::vector<std::string> expected = foreign;
  expected.erase(std::find(expected.begin(), expected.end(), "mesh.ply.tmp-0"));
  EXPECT_EQ(Entries(dir.File("")), expected);
  EXPECT_EQ(ReadBytes(other), "kept");
}

// Run elevated for a user, a killed save's temporary is handed to that user with the rest of
// the project: the folder's owner counts as ours too. Elsewhere another user's file is kept.
TEST(SaveFile, ALeftoverOfTheFoldersOwnerIsRemovedWhenElevated) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to another user";
  ParserTempDir dir;
  const std::string folder = dir.File("ann");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  const std::string target = dir.Write("ann/cup.tzprj", "{}");
  dir.Write("ann/cup.tzprj.tmp-0", std::string(4096, 'k'));
  ASSERT_EQ(chown((target + ".tmp-0").c_str(), 65534, 65534), 0);
  dir.Write("ann/cup.tzprj.tmp-1", "yet another user's");
  ASSERT_EQ(chown((target + ".tmp-1").c_str(), 65533, 65533), 0);
  EXPECT_TRUE(SaveFileContent(target, "{\"a\":1}", 7));
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"cup.tzprj", "cup.tzprj.tmp-1"}));
  EXPECT_EQ(ReadBytes(target), "{\"a\":1}");
}

namespace {

// Runs save on a thread of its own and says whether it ended within the time. One still
// waiting then is released by a reader opened on the pipe, so that the test goes on.
bool EndsWithin(double seconds, const std::string& fifo, const std::function<void()>& save) {
  std::atomic<bool> done{false};
  std::thread saver([&] {
    save();
    done = true;
  });
  for (int waited = 0; !done && waited < seconds * 100; ++waited) usleep(10000);
  const bool ended = done;
  const int release = ended ? -1 : open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  saver.join();
  if (release >= 0) close(release);
  return ended;
}

}  // namespace

// A pipe at the target that no program reads: the save fails at once, naming the pipe (it once
// waited for a reader for ever, and the headless scan with it), through each way in. The pipe
// stays, and a set it belongs to keeps every old file.
TEST(SaveFile, APipeThatNoProgramReadsFailsAtOnce) {
  ParserTempDir dir;
  const std::string fifo = dir.File("scan_mesh_rgb.stl");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string material = dir.Write("scan.mtl", "old material");
  struct Case {
    const char* entry;
    std::function<bool(std::string& why)> save;  // true when saved; why: the failure's text
  };
  const Case cases[] = {
      {"SaveFile",
       [&](std::string& why) {
         SaveFile file(fifo);
         file.Stream() << "mesh";
         const bool saved = file.Commit();
         why = file.ErrorText();
         EXPECT_EQ(file.Error(), ENXIO);
         return saved;
       }},
      {"SaveFileSet",
       [&](std::string& why) {
         SaveFileSet set;
         set.Add(material).Stream() << "new material";
         set.Add(fifo).Stream() << "mesh";
         const bool saved = set.Commit();
         why = set.ErrorText();
         return saved;
       }},
      {"SaveFileContent",
       [&](std::string& why) {
         why = fifo + ": No such device or address (a pipe that no program reads)";
         return SaveFileContent(fifo, "mesh", 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    bool saved = true;
    std::string why;
    EXPECT_TRUE(EndsWithin(10, fifo, [&] { saved = c.save(why); }))
        << "the save waited for a reader";
    EXPECT_FALSE(saved);
    EXPECT_EQ(why, fifo + ": No such device or address (a pipe that no program reads)");
    EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
    EXPECT_EQ(ReadBytes(material), "old material");
    EXPECT_EQ(Entries(dir.File("")), (std::vector<std::string>{"scan.mtl", "scan_mesh_rgb.stl"}));
  }
}

// A reader that leaves while the save writes: the save fails with the pipe named, and the
// process goes on (the SIGPIPE of the write ended it).
TEST(SaveFile, APipesReaderThatLeavesFailsTheSaveNotTheProcess) {
  ParserTempDir dir;
  const std::string fifo = dir.File("summary.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(readEnd, 0);
  SaveFile file(fifo);
  ASSERT_TRUE(file.IsOpen()) << file.ErrorText();
  close(readEnd);
  file.Stream() << std::string(200000, 's');
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(file.Error(), EPIPE);
  EXPECT_EQ(file.ErrorText(), fifo + ": Broken pipe");
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the write left its signal pending";
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
}

namespace {

// Runs body as the user nobody when the test runs as root, who opens files of any mode; the
// folder is given to that user first. body returns its failures as text, empty for none.
std::string AsPlainUser(const std::string& folder, const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  if (chown(folder.c_str(), 65534, 65534) != 0) return "the folder cannot be given to nobody";
  int result[2];
  if (pipe(result) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(result[0]);
    std::string failures;
    if (setgid(65534) != 0 || setuid(65534) != 0)
      failures = "cannot become nobody";
    else
      failures = body();
    const ssize_t written = write(result[1], failures.data(), failures.size());
    _exit(written == ssize_t(failures.size()) ? 0 : 1);
  }
  close(result[1]);
  std::string failures;
  char buffer[512];
  ssize_t n;
  while ((n = read(result[0], buffer, sizeof buffer)) > 0) failures.append(buffer, size_t(n));
  close(result[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    failures += " (the plain user's run did not end cleanly)";
  return failures;
}

}  // namespace

// A killed save's temporary has the mode of the file it replaced, 0000 too, which its own
// user can neither read nor write: such a leftover took its name for ever. It is removed like
// any other; a running save's temporary of that mode stays, with its mode.
TEST(SaveFile, ALeftoverOfAnyModeIsRemoved) {
  ParserTempDir dir;
  const std::string folder = dir.File("");
  const std::string failures = AsPlainUser(folder, [&]() -> std::string {
    std::string f;
    auto check = [&f](bool ok, const std::string& what) {
      if (!ok) f += what + "; ";
    };
    const std::string target = dir.Write("mesh.ply", "old mesh");
    const mode_t modes[] = {0000, 0200, 0400, 0644};
    for (int slot = 0; slot < 4; ++slot) {
      const std::string leftover = dir.Write("mesh.ply.tmp-" + std::to_string(slot), "killed");
      check(chmod(leftover.c_str(), modes[slot]) == 0, "chmod " + leftover);
    }
    SaveFile file(target);
    check(file.TempName() == target + ".tmp-0", "the save took " + file.TempName());
    file.Stream() << "new mesh";
    check(file.Commit(), "commit: " + file.ErrorText());
    check(ReadBytes(target) == "new mesh", "the target holds " + ReadBytes(target));
    check(Entries(dir.File("")) == std::vector<std::string>{"mesh.ply"}, "leftovers stayed");

    // A save under way replacing a file of mode 0000.
    const std::string locked = dir.Write("locked.ply", "old");
    check(chmod(locked.c_str(), 0) == 0, "chmod " + locked);
    SaveFile running(locked);
    check(running.TempName() == locked + ".tmp-0", "the running save took " + running.TempName());
    running.Stream() << "first";
    {
      SaveFile second(locked);
      check(second.TempName() == locked + ".tmp-1", "the second save took " + second.TempName());
      check((ModeOf(running.TempName()) & 07777) == 0 && S_ISREG(ModeOf(running.TempName())),
            "the running save's temporary lost its mode or its file");
      second.Stream() << "second";
      check(second.Commit(), "second commit: " + second.ErrorText());
    }
    check(running.Commit(), "running commit: " + running.ErrorText());
    check((ModeOf(locked) & 07777) == 0, "the replaced file's mode changed");
    check(Entries(dir.File("")) == std::vector<std::string>{"locked.ply", "mesh.ply"},
          "something was left beside the saves");
    return f;
  });
  EXPECT_EQ(failures, "");
}

// The folder is taken when the save starts: one renamed and replaced by a link to another
// folder meanwhile gets neither the rename nor the removal of the temporary, which once went
// by name and so reached the other folder's file of the same name.
TEST(SaveFile, AFolderSwappedForALinkMidSaveSendsNothingElsewhere) {
  ParserTempDir dir;
  const std::string other = dir.File("other");
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  dir.Write("other/x.ply", "the other folder's file");
  dir.Write("other/x.ply.tmp-0", "the other folder's save");
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    const std::string folder = dir.File("out");
    const std::string moved = dir.File(commit ? "moved-1" : "moved-2");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    dir.Write("out/x.ply", "old");
    {
      SaveFile file(folder + "/x.ply");
      ASSERT_EQ(file.TempName(), folder + "/x.ply.tmp-0");
      file.Stream() << "new";
      ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
      ASSERT_EQ(symlink("other", folder.c_str()), 0);
      if (commit) {
        EXPECT_TRUE(file.Commit()) << file.ErrorText();
      }
    }
    EXPECT_EQ(ReadBytes(other + "/x.ply"), "the other folder's file");
    EXPECT_EQ(ReadBytes(other + "/x.ply.tmp-0"), "the other folder's save");
    EXPECT_EQ(ReadBytes(moved + "/x.ply"), commit ? "new" : "old");
    EXPECT_EQ(Entries(moved), std::vector<std::string>{"x.ply"});
    ASSERT_EQ(unlink(folder.c_str()), 0);
  }
}
