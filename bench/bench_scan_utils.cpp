// Frame-cache reload: 300 cached 640 x 400 depth frames (512,000 bytes each) read back from a
// warm page cache through the file helpers, beside a plain open / read / close baseline.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scan/utils/FileUtils.h"

namespace {

constexpr int kFrames = 300;
constexpr int kValues = 640 * 400;
// Two bytes per value, so each frame is 640 * 400 * 2 = 512,000 bytes.
constexpr int kBytes = kValues * 2;

// Writes the cache once per process and reads it once so that it sits in the page cache.
class FrameCache {
 public:
  // Built on first use and destroyed at process exit, so every benchmark reads the same files and
  // the folder is removed once.
  static const FrameCache& Get() {
    static FrameCache cache;
    return cache;
  }
  ~FrameCache() {
    std::error_code ec;
    // The error_code overload cannot throw, so a failed removal cannot escape the destructor.
    std::filesystem::remove_all(mFolder, ec);
  }
  const std::vector<std::string>& Files() const { return mFiles; }

 private:
  FrameCache() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/qn_reload_XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so it needs the string's writable buffer.
    mFolder = ::mkdtemp(pattern.data());
    std::vector<unsigned short> frame(kValues);
    for (int f = 0; f < kFrames; ++f) {
      // Adding f gives every frame different contents.
      for (int i = 0; i < kValues; ++i) frame[i] = static_cast<unsigned short>(i * 7 + f);
      char name[64];
      // f = 123 gives "/frame_001_0023.dph".
      std::snprintf(name, sizeof(name), "/frame_%03d_%04d.dph", f / 100, f % 100);
      mFiles.push_back(mFolder + name);
      QN::FileUtils::SaveShortData(mFiles.back().c_str(), frame.data(), kValues);
      // Reading each file back right after writing it puts it in the page cache, so the timed
      // reads measure warm reads.
      QN::FileUtils::LoadShortData(mFiles.back().c_str(), kValues, frame.data(), false);
    }
  }
  std::string mFolder;
  std::vector<std::string> mFiles;
};

void BM_ReloadBaseline(benchmark::State& state) {
  const auto& files = FrameCache::Get().Files();
  std::vector<char> buffer(kBytes);
  for (auto _ : state) {
    for (const std::string& f : files) {
      const int fd = ::open(f.c_str(), O_RDONLY);
      // One read call of the whole frame; any count other than kBytes is reported as a short read.
      const ssize_t n = ::read(fd, buffer.data(), kBytes);
      ::close(fd);
      if (n != kBytes) state.SkipWithError("short read");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  // Items are frames, so the reported rate is frames per second and compares directly across the
  // three reload benchmarks.
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ReloadBaseline)->Unit(benchmark::kMillisecond);

void BM_ReloadShortData(benchmark::State& state) {
  const auto& files = FrameCache::Get().Files();
  std::vector<unsigned short> buffer(kValues);
  for (auto _ : state) {
    for (const std::string& f : files) {
      // The result is compared against kValues, the number of shorts requested, not a byte count.
      if (QN::FileUtils::LoadShortData(f.c_str(), kValues, buffer.data(), false) != kValues)
        state.SkipWithError("short read");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ReloadShortData)->Unit(benchmark::kMillisecond);

void BM_ReloadByteData(benchmark::State& state) {
  const auto& files = FrameCache::Get().Files();
  std::vector<char> buffer(kBytes);
  for (auto _ : state) {
    for (const std::string& f : files) {
      // The result is compared against kBytes, a byte count, matching the baseline's read.
      if (QN::FileUtils::LoadByteData(f.c_str(), kBytes, buffer.data()) != kBytes)
        state.SkipWithError("short read");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ReloadByteData)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
