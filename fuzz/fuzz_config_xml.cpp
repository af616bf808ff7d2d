// libFuzzer target for the settings file: the input is config.xml in a scratch home, read by
// Configure::init. A file that setValue reports saved must load again.
//   FUZZ_WRITE_SEEDS=DIR fuzz_config_xml   writes the shipped config.xml and small files as seeds.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <QByteArray>
#include <QString>

#include "app/core/Configure.h"
#include "app/core/UserHome.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string gHome;

// The scratch folder as home, never acting for another user.
UserHome::System ScratchHome() {
  UserHome::System s = UserHome::System::real();
  s.runningAsRoot = [] { return false; };
  s.environment = [](const char*) { return QByteArray(); };
  s.ownHome = [] { return QString::fromStdString(gHome); };
  return s;
}

void WriteConfigSeeds(const std::string& dir) {
  FuzzWriteSeed(dir, "shipped.xml", -1, FuzzReadFile(ORVANE_SOURCE_DIR "/app/resources/config.xml"));
  FuzzWriteSeed(dir, "small.xml", -1,
                "<?xml version=\"1.0\"?>\n<c><title>T</title><a>1</a><a>2</a><empty/>"
                "<t>a&amp;b &#x6383;</t><deep><x>1</x></deep><!-- c --></c>\n");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStart([](const std::string& dir) { WriteConfigSeeds(dir); });
  gHome = FuzzScratchPath("home");
  for (const char* sub : {"", "/tessarydata", "/tessarydata/config"}) mkdir((gHome + sub).c_str(), 0700);
  // init prints the file's path every time.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!FuzzWriteFile(gHome + "/tessarydata/config/config.xml", data, size)) return 0;
  const UserHome home(ScratchHome());
  Configure config(home);
  config.init();
  config.getValue("title", "none");
  config.hasKey("a");
  if (config.setValue("title", "fuzz \xe6\x89\xab")) {
    Configure again(home);
    again.init();
    // (Not necessarily with the new value: the save changes the first "title", a read takes
    // the last.)
    FuzzCheck(again.hasKey("title"), "a saved file does not load");
  }
  return 0;
}
