#include "scan/utils/detail/UndistortCache.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace QN::detail {

namespace {

struct Key {
  float K[9];
  float k1, k2;
  int cols, rows;
  bool operator==(const Key& o) const { return std::memcmp(this, &o, sizeof(Key)) == 0; }
};

struct Tables {
  cv::Mat map1;  // CV_16SC2
  cv::Mat map2;  // CV_16UC1
};

// cv::undistort's own construction: the map is made in stripes of about 4096 pixels, each
// with the principal point's row moved up by the stripe's first row, and the values differ
// in the last bits from a map made in one piece. The stripes are copied here exactly.
std::shared_ptr<const Tables> BuildTables(const Key& key) {
  auto t = std::make_shared<Tables>();
  t->map1.create(key.rows, key.cols, CV_16SC2);
  t->map2.create(key.rows, key.cols, CV_16UC1);
  cv::Mat_<double> A(3, 3), I = cv::Mat_<double>::eye(3, 3);
  for (int i = 0; i < 9; ++i) A(i / 3, i % 3) = key.K[i];
  cv::Mat_<double> dist(5, 1, 0.0);
  dist(0) = key.k1;
  dist(1) = key.k2;
  cv::Mat_<double> Ar = A.clone();
  const double v0 = Ar(1, 2);
  const int stripe0 = std::min(std::max(1, (1 << 12) / std::max(key.cols, 1)), key.rows);
  for (int y = 0; y < key.rows; y += stripe0) {
    const int stripe = std::min(stripe0, key.rows - y);
    Ar(1, 2) = v0 - y;
    cv::Mat part1 = t->map1.rowRange(y, y + stripe), part2 = t->map2.rowRange(y, y + stripe);
    cv::initUndistortRectifyMap(A, dist, I, Ar, cv::Size(key.cols, stripe), CV_16SC2, part1, part2);
  }
  return t;
}

std::shared_ptr<const Tables> GetTables(const Key& key) {
  static std::mutex mutex;
  static std::list<std::pair<Key, std::shared_ptr<const Tables>>> cache;
  constexpr size_t kKept = 4;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->first == key) {
        cache.splice(cache.begin(), cache, it);
        return cache.front().second;
      }
    }
  }
  std::shared_ptr<const Tables> built = BuildTables(key);
  std::lock_guard<std::mutex> lock(mutex);
  cache.emplace_front(key, built);
  if (cache.size() > kKept) cache.pop_back();
  return built;
}

}  // namespace

void UndistortColor(const cv::Mat& src, cv::Mat& dst, const float K[9], float k1, float k2) {
  Key key;
  std::memset(&key, 0, sizeof(key));
  std::memcpy(key.K, K, sizeof(key.K));
  key.k1 = k1;
  key.k2 = k2;
  key.cols = src.cols;
  key.rows = src.rows;
  const std::shared_ptr<const Tables> t = GetTables(key);
  cv::remap(src, dst, t->map1, t->map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
}

}  // namespace QN::detail
