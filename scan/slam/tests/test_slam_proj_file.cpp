#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "geometry/foundation/tests/FileSizeLimit.h"
#include "scan/slam/SLAMProjFile.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using QN::SLAMProjFile;
using qn_test::TempFolder;

using qn_test::ReadBytes;
// WriteBytes taken as a function pointer, used under the shorter name.
constexpr auto Write = &qn_test::WriteBytes;

// Item names of the top-level object of a JSON text, in file order.
std::vector<std::string> ItemNames(const std::string& text) {
  // Parses the text and walks the root's child list, collecting each item's key. Unparsable text
  // gives a null root and so an empty list.
  std::vector<std::string> names;
  cJSON* root = cJSON_Parse(text.c_str());
  for (cJSON* item = root ? root->child : nullptr; item; item = item->next) {
    names.push_back(item->string);
  }
  cJSON_Delete(root);
  return names;
}

TEST(SLAMProjFile, NewAndSaveWriteTheItemsInOrder) {
  TempFolder dir;
  SLAMProjFile project;
  // Before newProject there is no object: both the save and setItem fail.
  EXPECT_FALSE(project.saveProject());  // no project yet
  EXPECT_FALSE(project.setItem("zmax", 5));
  ASSERT_TRUE(project.newProject(dir.Path(), "n"));
  ASSERT_TRUE(project.saveProject());
  const std::string text = ReadBytes(dir.Join("n.tzprj"));
  // A new project holds exactly these five items in this order. The saved text is tab-indented and
  // ends with a newline.
  EXPECT_EQ(ItemNames(text),
            (std::vector<std::string>{"version", "path", "name", "date_new", "date_edit"}));
  EXPECT_NE(text.find("\t\"version\":\t\"4.0\""), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(project.propName(), "n");
  // The date is 19 characters long.
  EXPECT_EQ(project.propDateNew().size(), 19u);  // YYYY_MM_DD_hh_mm_ss
  EXPECT_EQ(project.propPreviewImage(), dir.Join("preview.jpg"));

  // A folder ending in "/" is joined without a second one.
  SLAMProjFile slash;
  // The folder's trailing "/" is not doubled, so the file lands directly in the folder.
  slash.newProject(dir.Path() + "/", "m");
  EXPECT_TRUE(slash.saveProject());
  EXPECT_TRUE(fs::exists(dir.Join("m.tzprj")));

  // An empty folder: the working folder.
  const fs::path cwd = fs::current_path();
  // An empty folder name resolves against the working directory, which is switched to the
  // temporary folder and then restored.
  fs::current_path(dir.Path());
  SLAMProjFile here;
  here.newProject("", "w");
  EXPECT_TRUE(here.saveProject());
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(dir.Join("w.tzprj")));

  // A save that cannot be written is reported.
  SLAMProjFile nowhere;
  // The parent folder does not exist, so the save fails.
  nowhere.newProject(dir.Join("missing/folder"), "x");
  EXPECT_FALSE(nowhere.saveProject());
}

using rir_test::RunWithFileSizeLimit;

TEST(SLAMProjFile, ASaveThatFailsOrIsKilledHalfWayKeepsTheOldProject) {
  TempFolder dir;
  const std::string path = dir.Join("p.tzprj");
  {
    SLAMProjFile project;
    project.newProject(dir.Path(), "p");
    // The first save carries a 6000-character note, so the old file is larger than the 4096-byte
    // limit used below.
    project.setItem("zmax", 250);
    project.setItem("notes", std::string(6000, 'a').c_str());  // beyond the 4 KB limit below
    ASSERT_TRUE(project.saveProject());
  }
  const std::string old = ReadBytes(path);
  ASSERT_GT(old.size(), 6000u);

  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed half way" : "no room left");
    // The lambda runs under a 4096-byte file-size limit; with killed, the run is stopped half way.
    // The lambda returns 2 if loading fails, 1 if the save succeeds and 0 if it fails. The result
    // is expected to be 0 when not killed and -1 when killed.
    const int result = RunWithFileSizeLimit(4096, killed, [&] {
      SLAMProjFile project;
      if (!project.loadProject(dir.Path(), "p")) return 2;
      project.setItem("notes", std::string(8000, 'b').c_str());
      return project.saveProject() ? 1 : 0;
    });
    EXPECT_EQ(result, killed ? -1 : 0);
    // In both cases the project file keeps every byte of its old content, and a reload still reads
    // zmax 250.
    EXPECT_EQ(ReadBytes(path), old);  // byte for byte
    SLAMProjFile reread;
    ASSERT_TRUE(reread.loadProject(dir.Path(), "p"));
    EXPECT_EQ(reread.propZMax(), 250);
    // A failed save takes its temporary file away; a killed one cannot.
    EXPECT_EQ(fs::exists(path + ".tmp-0"), killed);
  }
  // The next save goes through, over the killed save's leftover.
  SLAMProjFile project;
  ASSERT_TRUE(project.loadProject(dir.Path(), "p"));
  // A save without the limit succeeds, replaces the leftover temporary file, and the new zmax 300
  // is read back.
  project.setItem("zmax", 300);
  ASSERT_TRUE(project.saveProject());
  EXPECT_FALSE(fs::exists(path + ".tmp-0"));
  SLAMProjFile reread;
  ASSERT_TRUE(reread.loadProject(dir.Path(), "p"));
  EXPECT_EQ(reread.propZMax(), 300);
}

// A pipe or a device under the project's name is neither read nor written, and never waited on.
TEST(SLAMProjFile, APipeOrADeviceAsTheProjectFileIsRefusedAtOnce) {
  TempFolder dir;
  // A named pipe, symlinks to two character devices, and a folder, each taking a project file
  // name.
  ASSERT_EQ(::mkfifo(dir.Join("pipe.tzprj").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.Join("zero.tzprj"));
  fs::create_symlink("/dev/null", dir.Join("null.tzprj"));
  fs::create_directory(dir.Join("folder.tzprj"));
  for (const char* name : {"pipe", "zero", "null", "folder"}) {
    SCOPED_TRACE(name);
    SLAMProjFile project;
    testing::internal::CaptureStdout();
    // Loading fails and leaves an empty project (zmax 400). newProject still succeeds, but the
    // save is refused, the log names the path and no temporary file is created.
    EXPECT_FALSE(project.loadProject(dir.Path(), name));
    EXPECT_EQ(project.propZMax(), 400);  // an empty project
    ASSERT_TRUE(project.newProject(dir.Path(), name));
    EXPECT_FALSE(project.saveProject());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(dir.Join(std::string(name) + ".tzprj")), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(dir.Join(std::string(name) + ".tzprj.tmp-0")));
  }
  // The special files keep their kind afterwards: nothing replaced them.
  EXPECT_TRUE(fs::is_fifo(dir.Join("pipe.tzprj")));
  EXPECT_TRUE(fs::is_character_file(dir.Join("null.tzprj")));
  EXPECT_TRUE(fs::is_directory(dir.Join("folder.tzprj")));
}

TEST(SLAMProjFile, LoadTakesTheGivenFolderAndNameAndKeepsTheRest) {
  TempFolder dir;
  // The stored "path" and "name" differ from where the file is. "Zmax" uses a different case, and
  // "flag" is 1 rather than true.
  Write(dir.Join("renamed.tzprj"),
        "{\"version\":\"4.0\",\"path\":\"/old/place\",\"name\":\"old\",\"Zmax\":250,"
        "\"depth_width\":640,\"color_type\":1,\"flag\":1,\"on\":true,\"ptc\":5,"
        "\"non_ridig\":3}");
  SLAMProjFile project;
  ASSERT_TRUE(project.loadProject(dir.Path(), "renamed"));
  // Loading takes folder and name from the call and overwrites the stored "path" item with the
  // folder.
  EXPECT_EQ(project.propFolder(), dir.Path());
  EXPECT_STREQ(project.getItem("path", ""), dir.Path().c_str());
  EXPECT_EQ(project.propName(), "renamed");
  EXPECT_EQ(project.propZMax(), 250);  // stored as "Zmax": found without regard to case
  EXPECT_EQ(project.propDepthWidth(), 640);
  // depth_height is absent, so 200 is returned. The stored key "non_ridig" feeds propNonRigidSize.
  EXPECT_EQ(project.propDepthHeight(), 200);
  EXPECT_EQ(project.propNonRigidSize(), 3);
  EXPECT_EQ(project.getItem("target_type", -1), -1);
  EXPECT_EQ(project.propTargetType(), 0);
  EXPECT_FALSE(project.getItem("flag", true));  // only the literal true is true
  EXPECT_TRUE(project.getItem("on", false));
  // "ptc" holds a number, so the text getters return "" or the given default.
  EXPECT_EQ(project.propPointCloud(), "");  // a number where a text belongs
  EXPECT_STREQ(project.getItem("ptc", "none"), "none");
  EXPECT_EQ(project.getStep(), 0);

  // Replacing an integer by a text keeps its place.
  const std::vector<std::string> before = ItemNames(ReadBytes(dir.Join("renamed.tzprj")));
  // Changing depth_width from an integer to a text keeps its position. target_type is new and goes
  // last, followed by date_edit, which the save adds because the file lacked it.
  ASSERT_TRUE(project.setItem("depth_width", "wide"));
  ASSERT_TRUE(project.setItem("target_type", 2));
  ASSERT_TRUE(project.saveProject());
  const std::string text = ReadBytes(dir.Join("renamed.tzprj"));
  std::vector<std::string> expected = before;
  expected.push_back("target_type");
  expected.push_back("date_edit");
  EXPECT_EQ(ItemNames(text), expected);
  SLAMProjFile again;
  ASSERT_TRUE(again.loadProject(dir.Path(), "renamed"));
  EXPECT_STREQ(again.getItem("depth_width", ""), "wide");
  // The text width no longer reads as an integer, so propDepthWidth falls back to 320. zmax still
  // reads as the double 250.
  EXPECT_EQ(again.propDepthWidth(), 320);
  EXPECT_EQ(again.getItem("target_type", -1), 2);
  EXPECT_DOUBLE_EQ(again.getItem("zmax", 0.0), 250.0);
}

TEST(SLAMProjFile, UnreadableFilesLeaveAnEmptyProject) {
  TempFolder dir;
  Write(dir.Join("broken.tzprj"), "{\"zmax\": 12, ");
  Write(dir.Join("array.tzprj"), "[1, 2]");
  // Truncated JSON, an array at top level and a missing file each make loading fail. Each leaves
  // the default empty project, which setItem can still edit.
  for (const char* name : {"broken", "array", "missing"}) {
    SLAMProjFile project;
    EXPECT_FALSE(project.loadProject(dir.Path(), name)) << name;
    EXPECT_EQ(project.propZMax(), 400) << name;
    EXPECT_EQ(project.propName(), "") << name;
    EXPECT_EQ(project.getStep(), 0) << name;
    EXPECT_TRUE(project.setItem("zmax", 7)) << name;
    EXPECT_EQ(project.propZMax(), 7) << name;
  }
}

TEST(SLAMProjFile, ResultsAndStep) {
  TempFolder dir;
  // Result files inside the folder. outside.ply sits one level above it and is removed after the
  // cases.
  for (const char* f : {"scan.ply", "scan_tex.obj", "scan_tex.jpg", "plain.obj"}) Write(dir.Join(f), "x");
  Write(dir.Path() + "/../outside.ply", "x");
  const struct {
    const char* ptc;
    const char* mesh;
    int colour;  // -1: no "color_type" item
    int step;
  } cases[] = {
      {"scan.ply", "scan_tex.obj", 1, 3},  {"scan.ply", "scan_tex.obj", 0, 2},
      {"scan.ply", "scan_tex.obj", -1, 2}, {"scan.ply", "plain.obj", 1, 2},
      {"scan.ply", "", 1, 1},              {"gone.ply", "", 1, 0},
      {"../outside.ply", "", 1, 0},        {"scan.ply", "../scan_tex.obj", 1, 1},
      {"/etc/passwd", "", 0, 0},
  };
  for (const auto& c : cases) {
    SLAMProjFile project;
    project.newProject(dir.Path(), "p");
    project.setItem("ptc", c.ptc);
    if (c.mesh[0]) project.setItem("mesh", c.mesh);
    if (c.colour >= 0) project.setItem("color_type", c.colour);
    EXPECT_EQ(project.getStep(), c.step) << c.ptc << " " << c.mesh << " " << c.colour;
  }
  fs::remove(dir.Path() + "/../outside.ply");
  const struct {
    const char* name;
    bool plain;
  } names[] = {{"scan.ply", true}, {"a..b", false}, {"..", false}, {".", false},
               {"a/b", false},     {"a\\b", false}, {"", false},    {"a\tb", false}};
  for (const auto& n : names) EXPECT_EQ(SLAMProjFile::IsPlainFileName(n.name), n.plain) << n.name;
}

TEST(SLAMProjFile, CacheListing) {
  TempFolder dir;
  SLAMProjFile project;
  project.newProject(dir.Path(), "p");
  SLAMProjFile::CacheFiles files;
  // A preset entry shows when the listing clears the map and when it leaves it alone.
  files[9][9].depthPath = "kept";
  EXPECT_FALSE(project.hasCache());
  // Without a cache folder, the call returns false and files keeps its entry. A cache holding only
  // a subfolder returns false and empties files.
  EXPECT_FALSE(project.getCacheFiles(files));  // no cache folder: untouched
  EXPECT_EQ(files.size(), 1u);

  const std::string cache = dir.Join("cache");
  fs::create_directories(cache + "/sub");
  EXPECT_TRUE(project.hasCache());
  EXPECT_FALSE(project.getCacheFiles(files));  // empty: emptied
  EXPECT_TRUE(files.empty());

  // The map is indexed by fusion id, then frame index. The .INF suffix is matched in capitals too,
  // and a suffix after the index ("_x") is allowed. notes.txt, .DS_Store, frame_1.dph and anything
  // in subfolders are not listed.
  for (const char* f : {"frame_001_0002.dph", "frame_001_0002.INF", "frame_001_0003.img",
                        "notes.txt", ".DS_Store", "frame_1.dph", "frame_12_0345_x.dph",
                        "sub/frame_001_0009.dph"}) {
    Write(cache + "/" + f, "x");
  }
  ASSERT_TRUE(project.getCacheFiles(files));
  ASSERT_EQ(files.size(), 2u);
  ASSERT_EQ(files[1].size(), 2u);
  EXPECT_EQ(files[1][2].depthPath, cache + "/frame_001_0002.dph");
  EXPECT_EQ(files[1][2].infoPath, cache + "/frame_001_0002.INF");
  EXPECT_EQ(files[1][2].imagePath, "");
  EXPECT_EQ(files[1][3].imagePath, cache + "/frame_001_0003.img");
  EXPECT_EQ(files[1][3].depthPath, "");
  EXPECT_EQ(files[12][345].depthPath, cache + "/frame_12_0345_x.dph");
}

// A new project in the folder with an empty cache folder; the cache folder's path.
std::string WithCache(const TempFolder& dir, SLAMProjFile& project) {
  // Starts a project in dir and creates an empty cache folder, returning the cache path.
  project.newProject(dir.Path(), "p");
  const std::string cache = dir.Join("cache");
  fs::create_directories(cache);
  return cache;
}

// A cache file's name chooses where its frame goes: one that gives no usable fusion id and
// frame index is skipped with a line naming it, and the other frames are listed.
TEST(SLAMProjFile, CacheListingSkipsNamesWithoutAUsableIndex) {
  TempFolder dir;
  SLAMProjFile project;
  const std::string cache = WithCache(dir, project);
  // Rejected index forms include a sign, hex, exponent, a space, a fusion id beyond 9999 and a
  // frame index beyond 99999. frame_000_99999 and fusion 9999 are still accepted.
  const char* const skipped[] = {
      "frame_000_-5.dph",        "frame_000_2147483647.dph", "frame_000_100000000.inf",
      "frame_000_100000.img",    "frame_000_99999999999.dph", "frame_000_+7.dph",
      "frame_000_0x10.dph",      "frame_000_1e3.dph",         "frame_000_ 12.dph",
      "frame_-1_0001.dph",       "frame_10000_0001.dph",      "frame_abc_0001.inf",
      "frame_1.dph",
  };
  for (const char* name : skipped) Write(cache + "/" + name, "x");
  for (const char* name : {"frame_000_0000.dph", "frame_000_0000.inf", "frame_000_99999.dph",
                           "frame_9999_0002.inf", "notes.txt"}) {
    Write(cache + "/" + name, "x");
  }
  SLAMProjFile::CacheFiles files;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(project.getCacheFiles(files));
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(files.size(), 2u);
  ASSERT_EQ(files[0].size(), 2u);
  EXPECT_EQ(files[0][0].infoPath, cache + "/frame_000_0000.inf");
  EXPECT_EQ(files[0][99999].depthPath, cache + "/frame_000_99999.dph");
  EXPECT_EQ(files[9999][2].infoPath, cache + "/frame_9999_0002.inf");
  for (const char* name : skipped) {
    const std::string path = cache + "/" + name;
    size_t count = 0;
    // Counts occurrences of the path followed by a space, so each skipped file must be named on
    // exactly one line.
    for (size_t at = log.find(path + " "); at != std::string::npos;
         at = log.find(path + " ", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 1u) << name << "\n" << log;
  }
  EXPECT_EQ(log.find("notes.txt"), std::string::npos);  // not a cache file: silently passed
}

// The listing of a cache is capped as a whole: up to the cap every frame is listed (files of
// one frame count once), one frame more refuses the whole cache with a line naming the cap.
TEST(SLAMProjFile, CacheListingRefusesMoreFramesThanTheCap) {
  TempFolder dir;
  SLAMProjFile project;
  const std::string cache = WithCache(dir, project);
  const int cap = QN::SLAMFrameFiles::kMaxCachedFrames;
  // Two fusions; frame 0 of each with all three files.
  for (int i = 0; i < cap; ++i) {
    // Frame i goes to fusion i % 2 with index i / 2, unpadded; i = 5 gives "frame_001_2". Only the
    // first two frames also get .dph and .img files, but each frame counts once toward the cap.
    const std::string stem = cache + "/frame_00" + std::to_string(i % 2) + "_" + std::to_string(i / 2);
    Write(stem + ".inf", "");
    if (i < 2) {
      Write(stem + ".dph", "");
      Write(stem + ".img", "");
    }
  }
  SLAMProjFile::CacheFiles files;
  bool tooMany = true;
  ASSERT_TRUE(project.getCacheFiles(files, &tooMany));
  EXPECT_FALSE(tooMany);
  EXPECT_EQ(files[0].size() + files[1].size(), static_cast<size_t>(cap));

  // One more frame, in a new fusion, puts the cache over the cap. The whole listing fails, files
  // is emptied, tooMany is set, and the log names the cap.
  Write(cache + "/frame_005_0000.img", "");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(project.getCacheFiles(files, &tooMany));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(tooMany);
  EXPECT_TRUE(files.empty());
  EXPECT_NE(log.find("more than " + std::to_string(cap) + " frames"), std::string::npos) << log;
  // The tooMany pointer is optional, and the refusal happens without it too.
  EXPECT_FALSE(project.getCacheFiles(files));  // without the flag too
}

TEST(SLAMProjFile, RemoveCacheFilesNeverLeavesTheCache) {
  TempFolder dir;
  TempFolder outside;
  Write(outside.Join("keep.txt"), "precious");
  fs::create_directories(outside.Join("inner"));
  Write(outside.Join("inner/keep2.txt"), "precious");

  SLAMProjFile project;
  project.newProject(dir.Path(), "p");
  // Without a cache folder the call does nothing.
  project.removeCacheFiles();  // no cache: nothing happens
  const std::string cache = dir.Join("cache");
  fs::create_directories(cache + "/sub");
  Write(cache + "/frame_000_0000.dph", "x");
  Write(cache + "/sub/a", "x");
  // Directory links inside the cache, at top level and in a subfolder, point at another folder.
  // Removal takes the links but leaves their target's files.
  fs::create_directory_symlink(outside.Path(), cache + "/link");
  fs::create_directory_symlink(outside.Path(), cache + "/sub/link");
  project.removeCacheFiles();
  EXPECT_FALSE(project.hasCache());
  EXPECT_TRUE(fs::exists(outside.Join("keep.txt")));
  EXPECT_TRUE(fs::exists(outside.Join("inner/keep2.txt")));

  // The cache itself a link: the link goes, its target stays.
  fs::create_directory_symlink(outside.Path(), cache);
  project.removeCacheFiles();
  // symlink_status tests the link itself, so this checks that the link is gone, not just its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
  EXPECT_TRUE(fs::exists(outside.Join("keep.txt")));

  // An empty or relative folder is refused.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.Path());
  fs::create_directories("cache");
  fs::create_directories("rel/cache");
  // An empty or relative project folder is refused, so both cache folders under the working
  // directory survive.
  for (const char* folder : {"", "rel"}) {
    SLAMProjFile relative;
    relative.newProject(folder, "p");
    relative.removeCacheFiles();
  }
  EXPECT_TRUE(fs::exists("cache"));
  EXPECT_TRUE(fs::exists("rel/cache"));
  fs::current_path(cwd);
}

}  // namespace
