#pragma once

#include <string>

#include "geometry/foundation/SaveFile.h"

namespace QN::detail {

// The files of one export: added to the caller's set, which the caller commits and reports,
// or to a set of the export's own, which Finish commits.
class ExportFiles {
 public:
  explicit ExportFiles(RIR::SaveFileSet* shared) : mShared(shared) {}
  ExportFiles(const ExportFiles&) = delete;
  ExportFiles& operator=(const ExportFiles&) = delete;

  RIR::SaveFile& Add(const std::string& path) { return (mShared ? *mShared : mOwn).Add(path); }
  // With the caller's set: written as it is. Otherwise true when the own set was written and
  // committed; a failure is logged with the file and the system's reason.
  bool Finish(bool written, const std::string& path);

 private:
  RIR::SaveFileSet* mShared;
  RIR::SaveFileSet mOwn;
};

}  // namespace QN::detail
