#pragma once

#include <map>
#include <string>

namespace QN {

// How frames are aligned; the project item align_type holds it.
enum AlignMode : int {
  ALIGN_FEATURE = 0,  // geometric features
  ALIGN_MARK = 1,     // marker points (marker mode)
  ALIGN_MIX_RGB = 2   // MixRGB
};

// What is scanned; the project item target_type holds it.
enum SLAMTargetType : int {
  TARGET_GENERAL = 0,
  TARGET_FACE = 1,
  TARGET_BODY = 2,
  TARGET_DARK = 3,
  TARGET_HD = 4
};

// The built-in parameter texts, by alignment mode and depth size and by scan target, and the
// key that descrambles parameter files. Filled on first use from the thread that creates
// engines; a text fitted to another depth size is added under a lock when first asked for.
class SLAMConfig {
 public:
  static void lazyInit();
  // The text of "<mode>_<width>_<height>". A depth size without a text of its own gets the
  // mode's text of the shipped size its width fits, with the pixel step of the conversion and
  // the erosion scaled to its pitch (kept under its key from then on). The full default text
  // for a mode outside 0 to 2 or an empty size.
  static const std::string& getConfig(AlignMode mode, int width, int height);
  // The target's text ("general" is empty), else the full default text.
  static const std::string& getConfig(SLAMTargetType type);
  // "feature", "mark", "mix", else "default".
  static std::string key(AlignMode mode);
  // "general", "face", "body", "dark", "hd", else "default".
  static std::string key(SLAMTargetType type);
  // "%d_%d_%d" of the three numbers.
  static std::string key(AlignMode mode, int width, int height);

  // The key of scrambled parameter files: a setting, whose default is the text every shipped
  // file is scrambled with. It is obfuscation, not secrecy; it is never logged. Locked, so
  // the settings store may set it at any time.
  static void SetParamKey(const std::string& key);
  static std::string GetParamKey();
  static const char* const kDefaultParamKey;

  static std::map<std::string, std::string> sConfigs;
  static bool sInit;
};

}  // namespace QN
