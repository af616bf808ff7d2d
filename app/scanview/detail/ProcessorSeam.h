#pragma once
// SEAM (scan view <-> scan processor III): the project record and the processor's clip-plane
// and distance-step entry points arrive with the processor's set-up and rendering work. Until
// processor/KrModel.h exists these calls do nothing and no project record is known; once it
// lands they call through, and this file can shrink to direct calls.
#include "processor/KrProcessor.h"

#if __has_include("processor/KrModel.h")
#include "processor/KrModel.h"
#define ORVANE_SCANVIEW_HAS_PROCESSOR_III 1
#else
class KrModel;
#define ORVANE_SCANVIEW_HAS_PROCESSOR_III 0
#endif

namespace app_detail {

inline void setClipPlane([[maybe_unused]] KrProcessor& processor, [[maybe_unused]] bool on) {
#if ORVANE_SCANVIEW_HAS_PROCESSOR_III
  processor.setClipPlane(on);
#endif
}

inline void onDepthZStepChanged([[maybe_unused]] KrProcessor& processor,
                                [[maybe_unused]] int zone) {
#if ORVANE_SCANVIEW_HAS_PROCESSOR_III
  processor.onDepthZStepChanged(zone);
#endif
}

// A mesh of the project exists; false without a record.
inline bool modelMeshed([[maybe_unused]] const KrModel* model) {
#if ORVANE_SCANVIEW_HAS_PROCESSOR_III
  return model && model->meshed.load();
#else
  return false;
#endif
}

// The project was started with colour ("texture" reads as 1); false without a record.
inline bool modelTextured([[maybe_unused]] const KrModel* model) {
#if ORVANE_SCANVIEW_HAS_PROCESSOR_III
  return model && model->settings.value("texture").toInt() == 1;
#else
  return false;
#endif
}

}  // namespace app_detail
