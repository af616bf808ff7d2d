/*
 * Times two foundation operations: transforming a batch of points by one fixed matrix, and a
 * thread pool that is started, given one strided sum per worker, waited on and destroyed inside
 * every iteration.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/ThreadPool.h"

namespace {

void BM_TransformPoints(benchmark::State& state) {
  RIR::Matrix4x4 m;
  m.GenerateUnitQuaternionRotation(0.1, 0.2, 0.3, 0.9);
  m.SetValue(0, 3, 1.5);
  std::vector<RIR::Vector3> pts(state.range(0));
  for (size_t i = 0; i < pts.size(); ++i) pts[i] = RIR::Vector3(i * 0.001, i * 0.002, 1.0);
  for (auto _ : state) {
    RIR::Vector3 acc;
    // Summing the results into acc and passing it to DoNotOptimize keeps the compiler from
    // dropping the transforms.
    for (const auto& p : pts) acc += m.TransformPoint(p);
    benchmark::DoNotOptimize(acc);
  }
  // Items are iterations times points, so the reported rate is points per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TransformPoints)->Arg(307200);

class SumTask : public RIR::TaskBase {
 public:
  SumTask(const std::vector<double>* data, double* out, size_t start, size_t stride)
      : mData(data), mOut(out), mStart(start), mStride(stride) {}
  int Run() override {
    double s = 0;
    // With stride 4, task 1 sums elements 1, 5, 9 and so on; each task writes only its own output
    // slot.
    for (size_t i = mStart; i < mData->size(); i += mStride) s += (*mData)[i];
    *mOut = s;
    return 0;
  }

 private:
  const std::vector<double>* mData;
  double* mOut;
  size_t mStart, mStride;
};

// Cost of the one-pool-per-call pattern: start workers, run one strided task each, stop.
void BM_PoolPerCall(benchmark::State& state) {
  std::vector<double> data(100000, 1.0);
  int n = static_cast<int>(state.range(0));
  std::vector<double> out(n);
  for (auto _ : state) {
    RIR::ThreadPool pool;
    int m = pool.Init(n);
    // Striding by the count Init returns, not the requested n, makes the tasks cover every element
    // exactly once.
    for (int i = 0; i < m; ++i) pool.InsertTask(new SumTask(&data, &out[i], i, m));
    pool.WaitUntilAllDone();
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PoolPerCall)->Arg(1)->Arg(4)->Arg(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
