// libFuzzer target for the parameter reader. The first input byte picks the source: even for
// a parameter text in memory, odd for a scrambled parameter file (the rest of the input is
// the file, read with a test key). Stored values never hold a blank or a tab.
//   FUZZ_WRITE_SEEDS=DIR fuzz_param_parser   writes plain and scrambled parameter texts as seeds.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/Utils.h"

namespace {

const char* const kKey = "fuzz-key";
std::string gPath;

void CheckValue(const QN::ParamParser& p, const std::string& name) {
  const char* v = p.getString(name.c_str(), nullptr);
  if (!v) return;
  const std::string value = v;
  // (A NUL inside a value ends the C string early; that is not an error.)
  if (value.find_first_of(" \t") != std::string::npos) {
    std::fprintf(stderr, "bad value for %s\n", name.c_str());
    std::abort();
  }
  p.getInt(name.c_str(), 0);
  p.getDouble(name.c_str(), 0);
  p.getBool(name.c_str(), false);
}

// Texts in memory (first byte even) and a file scrambled with the test key (odd).
void WriteParamSeeds(const std::string& dir) {
  FuzzWriteSeed(dir, "plain", 0,
                "// slam\n\tclipPlaneDistance 3\t\t// mm\nicp_iter 20\n[main]\n-- section\nratio 0.5\r\n");
  FuzzWriteSeed(dir, "layers", 0, std::string("a 1\nA 2\nkey\nx/y -1\n  flag true"));
  static const char kText[] = "\tvoxel 0.4 // c\r\nmaxFragment 120\r\n\0tail 1\n";
  const std::string text(kText, sizeof kText - 1);
  std::string scrambled;
  for (size_t i = 0; i < text.size(); ++i) scrambled += static_cast<char>(text[i] ^ kKey[i % 8]);
  FuzzWriteSeed(dir, "scrambled", 1, scrambled);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStart([](const std::string& dir) { WriteParamSeeds(dir); });
  gPath = FuzzScratchPath("param") + ".cfg";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  QN::ParamParser p;
  if (data[0] % 2 == 0) {
    p.loadFromString(body);
  } else {
    FILE* f = std::fopen(gPath.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    p.loadFromFile(gPath.c_str(), true, kKey);
    std::remove(gPath.c_str());
  }
  // Look up the first piece of every line as a name (it is a key when the line was taken).
  for (const std::string& line : QN::Utils::Split(body, "\n", true)) {
    const std::vector<std::string> pieces = QN::Utils::Split(line, " ", true);
    if (!pieces.empty()) CheckValue(p, pieces[0]);
  }
  return 0;
}
