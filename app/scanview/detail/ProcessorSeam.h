#pragma once
// The processor's clip-plane and distance-step entry points and what the scan view reads of
// the project record.
#include "processor/KrModel.h"
#include "processor/KrProcessor.h"

namespace app_detail {

inline void setClipPlane(KrProcessor& processor, bool on) { processor.setClipPlane(on); }

inline void onDepthZStepChanged(KrProcessor& processor, int zone) {
  processor.onDepthZStepChanged(zone);
}

// A mesh of the project exists; false without a record.
inline bool modelMeshed(const KrModel* model) { return model && model->meshed.load(); }

// The project was started with colour ("texture" reads as 1); false without a record.
inline bool modelTextured(const KrModel* model) {
  return model && model->settings.value("texture").toInt() == 1;
}

}  // namespace app_detail
