// A fusion's colour frames as the readers get them back.

#include <opencv2/core.hpp>

#include "scan/slam/Fusion.h"
#include "scan/utils/ConsoleLine.h"

namespace QN {

int Fusion::getRGBData(int index, cv::Mat& image) const {
  image.release();
  std::lock_guard<std::mutex> lock(mDataMutex);
  if (index < 0 || index >= static_cast<int>(mRGBFrames.size()) ||
      index >= static_cast<int>(mRGBSizes.size())) {
    QN_LOG_ERROR("Fusion::getImageData out of range?");
    return 0;
  }
  const int size = mRGBSizes[index];
  const uint8_t* bytes = mRGBFrames[index].get();
  // A copy: a drop on another thread frees the frame's bytes right after the lock. Bytes
  // fewer than the colour geometry asks for would be read past their end: no image then.
  const long long needed = 3LL * mRGBWidth * mRGBHeight;
  if (bytes && needed > 0 && needed <= size) {
    cv::Mat(mRGBHeight, mRGBWidth, CV_8UC3, const_cast<uint8_t*>(bytes)).copyTo(image);
  }
  return size;
}

}  // namespace QN
