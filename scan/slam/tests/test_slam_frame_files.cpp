#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "scan/slam/SLAMFrameFiles.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using qn_test::ReadBytes;
using qn_test::TempFolder;
using qn_test::WriteBytes;

// The frame record lies in the user's project folder: a link or a second link to another file
// at its name is replaced by the record, and that file keeps its bytes.
TEST(SLAMFrameFiles, TheInfoRecordReplacesALinkAtItsName) {
  TempFolder dir;
  const std::string victim = dir.Join("victim");
  const std::string record = dir.Join("frame.info");
  QN::SLAMFrameFiles::Info info;
  info.seqId = 7;
  info.stage = 1;
  for (const bool hardLink : {false, true}) {
    SCOPED_TRACE(hardLink ? "second link" : "symbolic link");
    WriteBytes(victim, "precious");
    ::unlink(record.c_str());
    ASSERT_EQ(hardLink ? ::link(victim.c_str(), record.c_str()) : ::symlink(victim.c_str(), record.c_str()), 0);
    ASSERT_TRUE(info.Serialize(record.c_str()));
    EXPECT_EQ(ReadBytes(victim), "precious");
    struct stat st;
    ASSERT_EQ(::lstat(record.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    QN::SLAMFrameFiles::Info back;
    ASSERT_TRUE(back.Unserialize(record.c_str()));
    EXPECT_EQ(back.seqId, 7);
    EXPECT_EQ(back.stage, 1);
  }
}

}  // namespace
