/*
 * Tests QN::FileUtils in four areas: taking path strings apart and joining them, making and
 * removing folders, listing files, and loading and saving bytes, 16-bit values and text. Each test
 * works inside a TempFolder scratch directory. Inputs are written with WriteBytes and results are
 * checked with ReadBytes or std::filesystem. The load tests capture stdout to check which forms
 * print an error line and which stay silent. The save tests also check the file mode under a fixed
 * umask, and check that a link already at the target name is replaced rather than written through.
 */
#include "scan/utils/FileUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "TempFolder.h"

namespace {

using QN::FileUtils;
using qn_test::ReadBytes;
using qn_test::TempFolder;
using qn_test::WriteBytes;

// Every path rule on the same inputs, with both separators.
TEST(FileUtilsPaths, TakingPathsApart) {
  // One row holds an input path and the expected result of every splitter, so a single row shows
  // whether the seven rules agree on where the folder, name and extension begin.
  struct Case {
    const char* path;
    const char* folder;       // GetFilePath
    const char* name;         // GetFileNameWithExt
    const char* ext;          // GetFileExtension
    const char* lessExt;      // GetNameLessExtension
    const char* lessAll;      // GetNameLessAllExtensions
    const char* nameNoExt;    // GetFileNameNoExt
    const char* folderName;   // GetCurrentFolderName
  };
  // Rows worth tracing: "a/b\\c.txt" splits the folder at either separator, but the
  // extension-stripping forms keep the folder text as written. "a.b/c" shows that a dot inside a
  // folder is no extension. "a/c." gives an empty extension, yet the trailing dot is still
  // stripped. ".hidden" counts wholly as extension. "a/b.tar.gz" loses only "gz" in
  // GetNameLessExtension but ".tar.gz" in GetNameLessAllExtensions.
  const Case cases[] = {
      {"a/b\\c.txt", "a/b", "c.txt", "txt", "a/b\\c", "a/b\\c", "c", "b"},
      {"c.txt", "", "c.txt", "txt", "c", "c", "c", ""},
      {"/c.txt", "", "c.txt", "txt", "/c", "/c", "c", ""},
      {"a/b/", "a/b", "", "", "a/b/", "a/b/", "", "b"},
      {"a\\b\\", "a\\b", "", "", "a\\b\\", "a\\b\\", "", "b"},
      {"a.b/c", "a.b", "c", "", "a.b/c", "a.b/c", "c", "c"},
      {"a.b\\c", "a.b", "c", "", "a.b\\c", "a.b\\c", "c", "c"},
      {"a/c.TXT", "a", "c.TXT", "TXT", "a/c", "a/c", "c", "a"},
      {"a/c.", "a", "c.", "", "a/c", "a/c", "c", "a"},
      {"a/b.tar.gz", "a", "b.tar.gz", "gz", "a/b.tar", "a/b", "b.tar", "a"},
      {".hidden", "", ".hidden", "hidden", "", "", "", ""},
      {"a/b/scan.ply", "a/b", "scan.ply", "ply", "a/b/scan", "a/b/scan", "scan", "b"},
      {"a/b/c", "a/b", "c", "", "a/b/c", "a/b/c", "c", "c"},
      {"", "", "", "", "", "", "", ""},
  };
  // SCOPED_TRACE tags every failure with the row's path, so a mismatch names its input without a
  // message on each check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileUtils::GetFilePath(c.path), c.folder);
    EXPECT_EQ(FileUtils::GetFileNameWithExt(c.path), c.name);
    EXPECT_EQ(FileUtils::GetFileExtension(c.path), c.ext);
    EXPECT_EQ(FileUtils::GetNameLessExtension(c.path), c.lessExt);
    EXPECT_EQ(FileUtils::GetNameLessAllExtensions(c.path), c.lessAll);
    EXPECT_EQ(FileUtils::GetFileNameNoExt(c.path), c.nameNoExt);
    EXPECT_EQ(FileUtils::GetCurrentFolderName(c.path), c.folderName);
  }
  // Only this form lowers the case; the "c.TXT" row above shows that the other extension rules
  // keep it.
  EXPECT_EQ(FileUtils::GetLowerCaseFileExtension("a/c.TXT"), "txt");
}

// The outputs are preset to sentinel values so the test can see which ones each call overwrites.
TEST(FileUtilsPaths, SplitFileKeepsNameAndExtensionWithoutDot) {
  std::string folder = "x", name = "keep", ext = "old";
  FileUtils::SplitFile("a/b/c.txt", folder, name, ext);
  EXPECT_EQ(folder, "a/b");
  EXPECT_EQ(name, "c");
  EXPECT_EQ(ext, "txt");
  name = "keep";
  ext = "old";
  // With no dot in the name, only the folder is written; name and ext keep the "keep" and "old"
  // set just before.
  FileUtils::SplitFile("a\\b\\c", folder, name, ext);
  EXPECT_EQ(folder, "a\\b");
  EXPECT_EQ(name, "keep");
  EXPECT_EQ(ext, "old");
  // The split happens at the last dot, so "x.tar.gz" gives name "x.tar" and extension "gz".
  FileUtils::SplitFileName("x.tar.gz", name, ext);
  EXPECT_EQ(name, "x.tar");
  EXPECT_EQ(ext, "gz");
}

TEST(FileUtilsPaths, AbsoluteJoinAndCase) {
  // A leading '/' or a drive form such as "C:x" counts as absolute; a leading backslash does not,
  // and neither does the empty string.
  for (const char* p : {"/x", "C:x", "/"}) EXPECT_TRUE(FileUtils::IsAbsolutePath(p)) << p;
  for (const char* p : {"x/y", "\\x", "", "x"}) EXPECT_FALSE(FileUtils::IsAbsolutePath(p)) << p;

  struct Join {
    const char *a, *b, *out;
  };
  // Joining rules: an empty first part returns the second unchanged, and a trailing '\\' becomes
  // '/'. A leading '/' on the second part is not collapsed, so the result is "a//b". An empty
  // second part leaves a trailing '/'.
  const Join joins[] = {{"", "b", "b"},     {"a\\", "b", "a/b"}, {"a/", "b", "a/b"},
                        {"a", "b", "a/b"},  {"a", "/b", "a//b"}, {"a", "", "a/"}};
  for (const Join& j : joins) EXPECT_EQ(FileUtils::ConcatPaths(j.a, j.b), j.out) << j.a << "+" << j.b;

  EXPECT_EQ(FileUtils::ConvertToLowerCase("AbC.PLY"), "abc.ply");
  // Both overloads, std::string and const char*, are covered. A null char pointer never compares
  // equal, not even to an empty string.
  EXPECT_TRUE(FileUtils::EqualCaseInsensitive("Pl.BIN", std::string("pl.bin")));
  EXPECT_TRUE(FileUtils::EqualCaseInsensitive("", std::string()));
  EXPECT_FALSE(FileUtils::EqualCaseInsensitive("ab", std::string("abc")));
  EXPECT_TRUE(FileUtils::EqualCaseInsensitive("ab", "AB"));
  EXPECT_FALSE(FileUtils::EqualCaseInsensitive("", static_cast<const char*>(nullptr)));
}

TEST(FileUtilsPaths, GetFullPathResolution) {
  struct Case {
    const char *base, *rel, *out;
  };
  // The relative path is resolved against the base path's folder. For example, "a/b/model.obj" +
  // "../tex/./t.png" starts from "a/b", ".." drops "b", "." is skipped, giving "a/tex/t.png", with
  // backslash input written back as '/'. Absolute and drive-form relatives, an empty base, and an
  // empty relative (which returns the base) all pass through untouched.
  const Case cases[] = {
      {"a/b/model.obj", "../tex/./t.png", "a/tex/t.png"},
      {"a\\b\\model.obj", "..\\tex\\t.png", "a/tex/t.png"},
      {"/x/y/m.obj", "t.png", "/x/y/t.png"},
      {"a/m.obj", "../../../t.png", "t.png"},         // ".." with nothing kept does nothing
      {"a/b/m.obj", "c/..", "a/b/c/.."},               // a final ".." stays
      {"a/b/m.obj", "c/.", "a/b/c/."},
      {"m.obj", "t.png", "t.png"},
      {"a/b/m.obj", "/abs/../t.png", "/abs/../t.png"},  // absolute: unchanged
      {"a/b/m.obj", "C:t.png", "C:t.png"},
      {"", "../t.png", "../t.png"},
      {"a/b/m.obj", "", "a/b/m.obj"},
      {"a//b/m.obj", "t.png", "a//b/t.png"},  // empty components are kept
  };
  for (const Case& c : cases) EXPECT_EQ(FileUtils::GetFullPath(c.base, c.rel), c.out) << c.base << " + " << c.rel;
}

TEST(FileUtilsFolders, MakeDirPlainAndRecursive) {
  TempFolder tmp;
  const std::string one = tmp.Join("one");
  // MakeDir returns true only when it created the folder; an existing folder gives false in both
  // plain and recursive mode.
  EXPECT_TRUE(FileUtils::MakeDir(one.c_str(), false));
  EXPECT_FALSE(FileUtils::MakeDir(one.c_str(), false));  // exists
  EXPECT_FALSE(FileUtils::MakeDir(one.c_str(), true));
  // Without recursion a missing parent is not created, so the call fails.
  EXPECT_FALSE(FileUtils::MakeDir(tmp.Join("x/y").c_str(), false));  // parent missing

  const std::string deep = tmp.Join("a/b/c");
  // Recursive mode creates every missing level, here "a", then "b", then "c".
  EXPECT_TRUE(FileUtils::MakeDir(deep.c_str(), true));
  EXPECT_TRUE(std::filesystem::is_directory(deep));

  const std::string trailing = tmp.Join("d/e/");
  // A trailing separator is accepted; repeating the call returns false because the folder now
  // exists.
  EXPECT_TRUE(FileUtils::MakeDir(trailing.c_str(), true));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.Join("d/e")));
  EXPECT_FALSE(FileUtils::MakeDir(tmp.Join("d/e/").c_str(), true));

  // A file on the way stops the creation.
  WriteBytes(tmp.Join("file"), "x");
  // A regular file in the middle of the path stops recursive creation; an empty or null path is
  // refused.
  EXPECT_FALSE(FileUtils::MakeDir(tmp.Join("file/sub/dir").c_str(), true));
  EXPECT_FALSE(FileUtils::MakeDir("", true));
  EXPECT_FALSE(FileUtils::MakeDir(nullptr, false));
}

TEST(FileUtilsFolders, RemoveFilesFlags) {
  TempFolder tmp;
  // The lambda rebuilds the same tree before each case, because the previous RemoveFiles call
  // deleted part or all of it.
  auto fill = [&](const std::string& root) {
    std::filesystem::create_directories(root + "/sub/inner");
    WriteBytes(root + "/f1", "1");
    WriteBytes(root + "/f2", "2");
    WriteBytes(root + "/sub/f3", "3");
    WriteBytes(root + "/sub/inner/f4", "4");
  };
  const std::string root = tmp.Join("r");

  fill(root);
  // RemoveFiles(folder, recursive, removeFolder) with both flags off deletes only the top-level
  // files; "sub" and its contents survive and the result is true.
  EXPECT_TRUE(FileUtils::RemoveFiles(root.c_str(), false, false));
  EXPECT_FALSE(std::filesystem::exists(root + "/f1"));
  EXPECT_TRUE(std::filesystem::exists(root + "/sub/f3"));

  // Not recursive but asked to remove the folder: the sub-folder stays, so false.
  fill(root);
  // Files are still deleted, but the folder cannot go while "sub" remains, so the result is false.
  EXPECT_FALSE(FileUtils::RemoveFiles(root.c_str(), false, true));
  EXPECT_FALSE(std::filesystem::exists(root + "/f2"));
  EXPECT_TRUE(std::filesystem::exists(root + "/sub/inner/f4"));

  fill(root);
  // Recursive without the folder flag empties the tree and keeps the root folder itself.
  EXPECT_TRUE(FileUtils::RemoveFiles(root.c_str(), true, false));
  EXPECT_TRUE(std::filesystem::is_directory(root));
  EXPECT_TRUE(std::filesystem::is_empty(root));

  fill(root);
  EXPECT_TRUE(FileUtils::RemoveFiles(root.c_str(), true, true));
  EXPECT_FALSE(std::filesystem::exists(root));

  // A missing folder lists nothing and so reports success.
  EXPECT_TRUE(FileUtils::RemoveFiles(tmp.Join("missing").c_str(), true, false));
  // Nothing to list counts as nothing to delete, even with the folder flag.
  EXPECT_TRUE(FileUtils::RemoveFiles(tmp.Join("missing").c_str(), true, true));
}

// Directory links, and a file link, sit inside the tree, all pointing at a sibling folder that
// must survive both listing and removal.
TEST(FileUtilsFolders, RemoveDirNeverFollowsLinks) {
  TempFolder tmp;
  const std::string outside = tmp.Join("outside");
  std::filesystem::create_directories(outside + "/keep");
  WriteBytes(outside + "/precious.txt", "data");
  WriteBytes(outside + "/keep/deep.txt", "data");

  const std::string tree = tmp.Join("tree");
  std::filesystem::create_directories(tree + "/sub");
  WriteBytes(tree + "/sub/f", "x");
  std::filesystem::create_directory_symlink(outside, tree + "/link");
  std::filesystem::create_directory_symlink(outside, tree + "/sub/link2");
  std::filesystem::create_symlink(outside + "/precious.txt", tree + "/filelink");

  std::vector<std::string> files;
  // The recursive listing returns each link as one entry and never descends into a linked folder,
  // so nothing from "outside" appears.
  EXPECT_TRUE(FileUtils::GetFiles(tree.c_str(), files, true));
  std::sort(files.begin(), files.end());
  const std::vector<std::string> expected{tree + "/filelink", tree + "/link", tree + "/sub/f",
                                          tree + "/sub/link2"};
  EXPECT_EQ(files, expected);  // links are listed as entries, never entered

  // Recursive removal deletes the links themselves; the check that the target files keep their
  // bytes proves they were not followed.
  EXPECT_TRUE(FileUtils::RemoveDir(tree.c_str(), true));
  EXPECT_FALSE(std::filesystem::exists(tree));
  EXPECT_EQ(ReadBytes(outside + "/precious.txt"), "data");
  EXPECT_EQ(ReadBytes(outside + "/keep/deep.txt"), "data");
}

TEST(FileUtilsFolders, RemoveDirResults) {
  TempFolder tmp;
  const std::string empty = tmp.Join("empty");
  std::filesystem::create_directory(empty);
  // Non-recursive removal only takes an empty folder; the second call fails because the folder is
  // gone.
  EXPECT_TRUE(FileUtils::RemoveDir(empty.c_str(), false));
  EXPECT_FALSE(FileUtils::RemoveDir(empty.c_str(), false));  // gone

  const std::string full = tmp.Join("full");
  std::filesystem::create_directory(full);
  WriteBytes(full + "/f", "x");
  // Non-recursive removal refuses a folder that still holds a file.
  EXPECT_FALSE(FileUtils::RemoveDir(full.c_str(), false));
  // A trailing separator is accepted. Recursive removal of a missing folder returns true, unlike
  // the non-recursive call above.
  EXPECT_TRUE(FileUtils::RemoveDir((full + "/").c_str(), true));
  EXPECT_FALSE(std::filesystem::exists(full));
  EXPECT_TRUE(FileUtils::RemoveDir(full.c_str(), true));  // already gone

  // The empty path and root paths are refused even in recursive mode, as is null.
  for (const char* refused : {"", "/", "//"}) EXPECT_FALSE(FileUtils::RemoveDir(refused, true)) << refused;
  EXPECT_FALSE(FileUtils::RemoveDir(nullptr, true));
}

TEST(FileUtilsFolders, GetFilesAppendsAndSkipsFolders) {
  TempFolder tmp;
  std::filesystem::create_directories(tmp.Join("d/e"));
  WriteBytes(tmp.Join("a.dph"), "1");
  WriteBytes(tmp.Join("d/b.dph"), "2");
  WriteBytes(tmp.Join("d/e/c.dph"), "3");

  // GetFiles appends to the vector and keeps "already". A non-recursive listing returns only
  // top-level files, never the folder "d".
  std::vector<std::string> files{"already"};
  EXPECT_TRUE(FileUtils::GetFiles(tmp.Path().c_str(), files, false));
  EXPECT_EQ(files, (std::vector<std::string>{"already", tmp.Join("a.dph")}));

  files.clear();
  FileUtils::GetFiles(tmp.Path().c_str(), files, true);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{tmp.Join("a.dph"), tmp.Join("d/b.dph"), tmp.Join("d/e/c.dph")}));

  files.clear();
  // A missing folder returns true and appends nothing.
  EXPECT_TRUE(FileUtils::GetFiles(tmp.Join("missing").c_str(), files, true));
  EXPECT_TRUE(files.empty());
}

TEST(FileUtilsFiles, ExistsSizeAndRemove) {
  TempFolder tmp;
  const std::string f = tmp.Join("f.bin");
  // A missing file's size is -1, so it cannot be confused with an empty file's 0.
  EXPECT_EQ(FileUtils::GetFileSize(f.c_str()), -1);
  EXPECT_FALSE(FileUtils::IsFileExists(f.c_str()));
  WriteBytes(f, "");
  EXPECT_EQ(FileUtils::GetFileSize(f.c_str()), 0);
  WriteBytes(f, "12345");
  EXPECT_EQ(FileUtils::GetFileSize(f.c_str()), 5);
  EXPECT_TRUE(FileUtils::IsFileExists(f.c_str()));
  // IsFileExists is also true for a directory.
  EXPECT_TRUE(FileUtils::IsFileExists(tmp.Path().c_str()));
  EXPECT_FALSE(FileUtils::IsFileExists(nullptr));
  // RemoveFile reports false once the file is already gone.
  EXPECT_TRUE(FileUtils::RemoveFile(f.c_str()));
  EXPECT_FALSE(FileUtils::RemoveFile(f.c_str()));
}

TEST(FileUtilsFiles, ByteReadsAndWrites) {
  TempFolder tmp;
  const std::string f = tmp.Join("bytes.bin");
  // The embedded NUL and 0xFF bytes check that reads and writes handle binary data, not C strings.
  const std::string content("ab\0cd\xff", 6);
  EXPECT_TRUE(FileUtils::SaveByteData(f.c_str(), content.data(), 6));
  EXPECT_EQ(ReadBytes(f), content);

  char buf[16];
  std::fill(buf, buf + 16, 'z');
  // The capped form reads at most 4 bytes and leaves the rest of the buffer alone, so buf[4] stays
  // 'z'. A larger cap returns the file's 6 bytes, and a null buffer reads 0.
  EXPECT_EQ(FileUtils::LoadByteData(f.c_str(), 4, buf), 4);
  EXPECT_EQ(std::string(buf, 5), std::string("ab\0cz", 5));
  EXPECT_EQ(FileUtils::LoadByteData(f.c_str(), 16, buf), 6);
  EXPECT_EQ(FileUtils::LoadByteData(f.c_str(), 4, nullptr), 0);

  std::vector<char> v{'q'};
  // The vector form replaces the old contents ('q' is gone) and sizes the vector to the file.
  EXPECT_EQ(FileUtils::LoadByteData(f.c_str(), v), 6);
  EXPECT_EQ(std::string(v.begin(), v.end()), content);

  int size = -5;
  // The allocating form returns a new[] array that the caller must delete[], and sets size to the
  // byte count.
  char* whole = FileUtils::LoadByteData(f.c_str(), size);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(std::string(whole, 6), content);
  delete[] whole;

  // Missing file: outputs untouched, the counted form prints its error line.
  const std::string missing = tmp.Join("missing.bin");
  ::testing::internal::CaptureStdout();
  // On a missing file, only the capped form prints the error line with its "QN  ERROR" prefix and
  // quoted message. The vector form stays silent and keeps 'q', and the allocating form returns
  // null with size unchanged.
  EXPECT_EQ(FileUtils::LoadByteData(missing.c_str(), 4, buf), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("QN  ERROR    in [HIDE "), std::string::npos);
  EXPECT_NE(out.find("\"open " + missing + " failed\"\n"), std::string::npos);
  v = {'q'};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FileUtils::LoadByteData(missing.c_str(), v), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(v, std::vector<char>{'q'});
  size = -5;
  EXPECT_EQ(FileUtils::LoadByteData(missing.c_str(), size), nullptr);
  EXPECT_EQ(size, -5);

  // An empty file: a real (empty) array.
  WriteBytes(f, "");
  // An empty file still yields a non-null array with size 0, so null can only mean failure.
  whole = FileUtils::LoadByteData(f.c_str(), size);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(size, 0);
  delete[] whole;
}

TEST(FileUtilsFiles, ShortDataChunkedAndUnchunked) {
  TempFolder tmp;
  const std::string f = tmp.Join("depth.dph");
  std::vector<unsigned short> values(2500);
  // Values i*37+1 make each entry distinct. Entry 1 is 38, so byte 2 of the file is 38's low byte,
  // which confirms low-byte-first order.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<unsigned short>(i * 37 + 1);
  EXPECT_TRUE(FileUtils::SaveShortData(f.c_str(), values.data(), 2500));
  EXPECT_EQ(FileUtils::GetFileSize(f.c_str()), 5000);
  const std::string raw = ReadBytes(f);
  EXPECT_EQ(static_cast<unsigned char>(raw[2]), (38 & 0xFF));  // little-endian low byte first

  // The chunked and unchunked read paths must give identical results.
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "unchunked");
    std::vector<unsigned short> buf(3000, 0xABCD);
    // The 3000-value capacity exceeds the 2500 values in the file: the count returned is 2500 and
    // buf[2500] keeps its 0xABCD fill. With a capacity of 1500, reading stops at the capacity.
    EXPECT_EQ(FileUtils::LoadShortData(f.c_str(), 3000, buf.data(), chunked), 2500);
    EXPECT_TRUE(std::equal(values.begin(), values.end(), buf.begin()));
    EXPECT_EQ(buf[2500], 0xABCD);
    std::fill(buf.begin(), buf.end(), 0xABCD);
    EXPECT_EQ(FileUtils::LoadShortData(f.c_str(), 1500, buf.data(), chunked), 1500);
    EXPECT_TRUE(std::equal(values.begin(), values.begin() + 1500, buf.begin()));
    EXPECT_EQ(buf[1500], 0xABCD);
    EXPECT_EQ(FileUtils::LoadShortData(f.c_str(), 10, nullptr, chunked), 0);
    ::testing::internal::CaptureStdout();
    // Both read paths print an error line ending in failed" for a missing file.
    EXPECT_EQ(FileUtils::LoadShortData(tmp.Join("none").c_str(), 10, buf.data(), chunked), 0);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("failed\"\n"), std::string::npos);
  }
}

TEST(FileUtilsFiles, StringReadsAndWrites) {
  TempFolder tmp;
  const std::string f = tmp.Join("proj.tzprj");
  // The saved text gains a trailing newline, so loading it back returns 8 bytes: 7 characters plus
  // '\n'.
  EXPECT_TRUE(FileUtils::SaveString2File(f.c_str(), "{\"a\":1}"));
  EXPECT_EQ(ReadBytes(f), "{\"a\":1}\n");
  std::string text = "old";
  EXPECT_EQ(FileUtils::LoadFile2String(f.c_str(), text), 8);
  EXPECT_EQ(text, "{\"a\":1}\n");
  text = "old";
  // A failed load returns 0 and leaves the string unchanged.
  EXPECT_EQ(FileUtils::LoadFile2String(tmp.Join("none").c_str(), text), 0);
  EXPECT_EQ(text, "old");
}

// A save that cannot complete must say so: a missing folder, a full device.
TEST(FileUtilsFiles, FailedSavesReturnFalse) {
  TempFolder tmp;
  const std::string noFolder = tmp.Join("no/such/file");
  const unsigned short shorts[2] = {1, 2};
  EXPECT_FALSE(FileUtils::SaveByteData(noFolder.c_str(), "ab", 2));
  EXPECT_FALSE(FileUtils::SaveShortData(noFolder.c_str(), shorts, 2));
  EXPECT_FALSE(FileUtils::SaveString2File(noFolder.c_str(), "text"));
  // On /dev/full the open succeeds but the write fails with no space; the checks run only where
  // the device exists.
  if (FileUtils::IsFileExists("/dev/full")) {
    EXPECT_FALSE(FileUtils::SaveByteData("/dev/full", "ab", 2));
    EXPECT_FALSE(FileUtils::SaveShortData("/dev/full", shorts, 2));
    EXPECT_FALSE(FileUtils::SaveString2File("/dev/full", "text"));
  }
  // A negative length and a null path are refused. A null buffer with length 0 still creates an
  // empty file.
  EXPECT_FALSE(FileUtils::SaveByteData(tmp.Join("neg").c_str(), "ab", -1));
  EXPECT_FALSE(FileUtils::SaveByteData(nullptr, "ab", 2));
  EXPECT_TRUE(FileUtils::SaveByteData(tmp.Join("empty").c_str(), nullptr, 0));
  EXPECT_EQ(FileUtils::GetFileSize(tmp.Join("empty").c_str()), 0);
}

TEST(FileUtilsFiles, SaveModeAppliesOnCreation) {
  TempFolder tmp;
  // umask is fixed at 022 so the default mode is predictable (0644), and is restored before the
  // stat checks. An explicit 0600 is applied when the file is created.
  const mode_t old = ::umask(022);
  const std::string secret = tmp.Join("wpa.config");
  EXPECT_TRUE(FileUtils::SaveString2File(secret.c_str(), "psk=x", 0600));
  const std::string bytes = tmp.Join("b.bin");
  EXPECT_TRUE(FileUtils::SaveByteData(bytes.c_str(), "x", 1, 0600));
  const std::string plain = tmp.Join("plain.txt");
  EXPECT_TRUE(FileUtils::SaveString2File(plain.c_str(), "x"));
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(bytes.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The saves never write through what lies at the name: a link to another file, or a second
// link to it, is replaced by the new file, and that file keeps its bytes and its mode (an
// elevated save through a link once overwrote whatever file it named).
TEST(FileUtilsFiles, SavesReplaceALinkAtTheNameNeverWriteThroughIt) {
  // For each save kind and each link kind, "saved" is made to point at a 0600 "precious" file.
  // After the save, that file keeps its bytes and mode, and "saved" is a new regular file holding
  // the new content.
  TempFolder tmp;
  const std::string victim = tmp.Join("victim");
  const std::string path = tmp.Join("saved");
  // Written low byte first, 0x6261 and 0x6463 give the bytes "abcd".
  const unsigned short shorts[2] = {0x6261, 0x6463};
  struct Case {
    const char* what;
    std::function<bool()> save;
    const char* expected;
  };
  const Case cases[] = {
      {"bytes", [&] { return FileUtils::SaveByteData(path.c_str(), "ab", 2); }, "ab"},
      {"shorts", [&] { return FileUtils::SaveShortData(path.c_str(), shorts, 2); }, "abcd"},
      {"text", [&] { return FileUtils::SaveString2File(path.c_str(), "text"); }, "text\n"},
  };
  for (const Case& c : cases) {
    for (const bool hardLink : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (hardLink ? ", second link" : ", symbolic link"));
      WriteBytes(victim, "precious");
      ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
      ::unlink(path.c_str());
      ASSERT_EQ(hardLink ? ::link(victim.c_str(), path.c_str()) : ::symlink(victim.c_str(), path.c_str()), 0);
      EXPECT_TRUE(c.save());
      EXPECT_EQ(ReadBytes(victim), "precious");
      struct stat st;
      // lstat inspects the directory entry itself, so a symlink left at the name would fail the
      // S_ISREG check instead of reporting its target.
      ASSERT_EQ(::lstat(victim.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(ReadBytes(path), c.expected);
    }
  }
}

}  // namespace
