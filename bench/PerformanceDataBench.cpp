// The performance data reader: building this machine's block from /proc, and walking blocks for the
// picker lists (objects of this machine; every instance of an object with many instances).
#include <benchmark/benchmark.h>

#include "service/platform/ListPerformanceNames.h"
#include "service/platform/PerformanceBlockBuilder.h"
#include "service/platform/TPerformanceData.h"
#include "service/platform/fakes/FakePerformanceSource.h"
#include "service/platform/linux/ProcPerformanceSource.h"

namespace {

void BM_BuildBlockOfThisMachine(benchmark::State& state) {
  orl::ProcPerformanceSource source;
  std::size_t bytes = 0;
  // One source serves all iterations, so its construction is not timed. The size kept is that of
  // the last block built.
  for (auto _ : state) bytes = source.BuildBlock("Global").size();
  state.counters["block_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildBlockOfThisMachine)->Unit(benchmark::kMillisecond);

void BM_ListObjectsOfThisMachine(benchmark::State& state) {
  orl::ProcPerformanceSource source;
  for (auto _ : state) {
    // A fresh list per iteration keeps names from piling up across iterations; its allocation is
    // part of the time.
    std::vector<std::string> list;
    orl::ListPerformanceNames(source, "", "", false, false, list);
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListObjectsOfThisMachine)->Unit(benchmark::kMillisecond);

void BM_ListInstances(benchmark::State& state) {
  const int instances = static_cast<int>(state.range(0));
  orl::PerformanceBlockBuilder b("benchhost");
  // The block is built once, outside the timed loop. Object 10 has a single counter, 20, so each
  // instance below carries exactly one value.
  b.BeginObject(10, {{20, orl::PerformanceBlockBuilder::kLargeRawCount}}, true);
  for (int i = 0; i < instances; ++i) b.AddInstance("process-" + std::to_string(i), {1});
  orl::FakePerformanceSource source;
  source.SetBlock(b.Finish());
  // Number and name alternate, and the numbers must match those in the block: "Process" leads to
  // object 10.
  source.SetNames({"10", "Process", "20", "ID Process"}, {});
  for (auto _ : state) {
    std::vector<std::string> list;
    orl::ListPerformanceNames(source, "", "Process", false, true, list);
    benchmark::DoNotOptimize(list);
  }
  // Gives Complexity() the size of each run, so that it can fit a growth curve over 500, 5,000 and
  // 50,000 instances.
  state.SetComplexityN(instances);
}
BENCHMARK(BM_ListInstances)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
