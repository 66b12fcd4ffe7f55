// Reading a settings hive with many values: the start of the service reads the whole file once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/HiveFileRegistry.h"

namespace {

void BM_ReadHiveWithManyValues(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  char folder[] = "/tmp/orl_hive_bench_XXXXXX";
  // mkdtemp replaces the X's in place, so the name must be a writable array.
  if (!::mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(folder) + "/HKEY_LOCAL_MACHINE.reg";
  {
    // The inner block closes the stream, so the whole file is written before timing starts.
    std::ofstream out(path);
    out << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Bench]\n";
    for (int i = 0; i < count; ++i) out << "\"Value" << i << "\"=\"text " << i << "\"\n";
  }
  for (auto _ : state) {
    // Constructed anew in each iteration, so that no iteration reuses an earlier one's object;
    // Value7 exists at both sizes.
    orl::HiveFileRegistry hive(path, "HKEY_LOCAL_MACHINE");
    benchmark::DoNotOptimize(hive.ReadString("Software\\Bench", "Value7"));
  }
  // Counts values, not files: 3 iterations at 1,000 make 3,000 items.
  state.SetItemsProcessed(state.iterations() * count);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadHiveWithManyValues)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
