// libFuzzer target for the settings file: the input is config.xml in a scratch home, read by
// Configure::init. A file that setValue reports saved must load again, and the count of
// levels that guards TinyXML's recursion is never below the nesting TinyXML reads.
//   FUZZ_WRITE_SEEDS=DIR fuzz_config_xml   writes the shipped config.xml, small files and
//                                          files whose nesting once hid from the count.

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <QByteArray>
#include <QString>
#include <tinyxml.h>

#include "app/core/Configure.h"
#include "app/core/UserHome.h"
#include "fuzz/fuzz_support.h"
#include "scan/utils/RegularFile.h"
#include "scan/utils/tests/XmlNestingShapes.h"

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
  // 60,000 levels after a construct TinyXML reads in its own way (420 KB each).
  int n = 0;
  for (const qn_test::XmlNestingShape& shape : qn_test::HiddenNestingShapes())
    FuzzWriteSeed(dir, "hidden_nesting_" + std::to_string(n++) + ".xml", -1,
                  qn_test::NestedXml("config", shape, 60000));
}

// Deep enough for what the fuzzer builds, shallow enough for TinyXML's recursion.
constexpr int kCheckedLevels = 256;

// The deepest element level of a document, walked without recursion.
int ElementDepth(const TiXmlNode* document) {
  int depth = 0, deepest = 0;
  const TiXmlNode* node = document->FirstChild();
  while (node) {
    if (node->ToElement()) deepest = std::max(deepest, depth + 1);
    if (node->ToElement() && node->FirstChild()) {
      node = node->FirstChild();
      ++depth;
      continue;
    }
    while (!node->NextSibling() && node->Parent() != document) {
      node = node->Parent();
      --depth;
    }
    node = node->NextSibling();
  }
  return deepest;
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
  std::string text(reinterpret_cast<const char*>(data), size);
  const int counted = QN::XmlNestingDepth(text.data(), text.size(), kCheckedLevels);
  if (counted <= kCheckedLevels) {
    // Parsed as the settings reader parses: padded, as UTF-8.
    text.append(4, '\0');
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    FuzzCheck(ElementDepth(&document) <= counted, "TinyXML read deeper nesting than counted");
  }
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
