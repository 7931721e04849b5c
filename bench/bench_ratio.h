// Ratios of benchmark figures measured in the same run: each program times its path beside a
// baseline doing the same work and prints ours / baseline. The repetitions of all benchmarks
// are interleaved, so that a change of load on the machine falls on both sides of a ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// A benchmark whose repetitions are single timed runs (the program sets each run's time), shown
// as their aggregates; for the ratios of RatioReporter::Pick::kMedianPerIteration.
#define BENCH_TIMED_RUNS(fn, repetitions) \
  BENCHMARK(fn)                           \
      ->UseManualTime()                   \
      ->Iterations(1)                     \
      ->Repetitions(repetitions)          \
      ->ReportAggregatesOnly(true)

namespace bench {

// Prints the usual table and keeps one time per benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  enum class Pick {
    // The lowest time per item of the repetitions (from the items_per_second counter), keyed
    // by the benchmark's name without "/repeats:N": the least disturbed run.
    kFastestPerItem,
    // The time per iteration, keyed by the benchmark's name; with repetitions, the median
    // aggregate's, keyed by the function name.
    kMedianPerIteration,
  };

  explicit RatioReporter(Pick pick) : pick_(pick) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (pick_ == Pick::kMedianPerIteration) {
        std::string name = run.benchmark_name();
        if (run.run_type == Run::RT_Aggregate) {
          if (run.aggregate_name != "median")
            continue;
          name = run.run_name.function_name;
        }
        ns_[name] = run.GetAdjustedRealTime();
        for (const auto& [key, counter] : run.counters)
          counters_[name][key] = counter.value;
        continue;
      }
      if (run.run_type != Run::RT_Iteration)
        continue;
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end() || it->second.value <= 0)
        continue;
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find("/repeats:"));
      const double ns = 1e9 / it->second.value;
      auto [at, inserted] = ns_.emplace(name, ns);
      if (!inserted && ns < at->second)
        at->second = ns;
    }
  }

  // Prints "label  ours - baseline = added" in the unit of the times, against a goal for the
  // time added (goal > 0). Prints nothing when either side did not run.
  void printAdded(const char* label, const std::string& ours, const std::string& baseline,
                  double goal) const {
    auto a = ns_.find(ours);
    auto b = ns_.find(baseline);
    if (a == ns_.end() || b == ns_.end())
      return;
    const double added = a->second - b->second;
    std::printf("%-52s %9.1f - %9.1f = %7.1f", label, a->second, b->second, added);
    if (goal > 0)
      std::printf("  (goal <= %.0f) %s", goal, added <= goal ? "ok" : "MISSED");
    std::printf("\n");
  }

  // Prints a counter of one benchmark (kMedianPerIteration), or nothing when it did not run.
  void printCounter(const char* label, const std::string& name, const std::string& key) const {
    if (const double* v = counter(name, key))
      std::printf("%-52s %9.2f\n", label, *v);
  }
  // Whether a counter has the same value in two benchmarks.
  void printCounterEqual(const char* label, const std::string& a, const std::string& b,
                         const std::string& key) const {
    const double* x = counter(a, key);
    const double* y = counter(b, key);
    if (x == nullptr || y == nullptr)
      return;
    std::printf("%-52s %9.2f vs %9.2f %s\n", label, *x, *y, *x == *y ? "ok" : "MISSED");
  }

  // Prints a counter of one benchmark against an upper bound.
  void printCounterBelow(const char* label, const std::string& name, const std::string& key,
                         double goal) const {
    if (const double* v = counter(name, key))
      std::printf("%-52s %9.2f %s\n", label, *v, *v <= goal ? "ok" : "MISSED");
  }

  // Prints "label  ours / baseline = ratio" and the goal when there is one (goal > 0). Prints
  // nothing when either side did not run (filtered out).
  void printRatio(const char* label, const std::string& ours, const std::string& baseline,
                  double goal) const {
    auto a = ns_.find(ours);
    auto b = ns_.find(baseline);
    if (a == ns_.end() || b == ns_.end())
      return;
    const double ratio = a->second / b->second;
    std::printf("%-52s %9.1f / %9.1f = %5.2fx", label, a->second, b->second, ratio);
    if (goal > 0)
      std::printf("  (goal <= %.1fx) %s", goal, ratio <= goal ? "ok" : "MISSED");
    std::printf("\n");
  }

 private:
  const double* counter(const std::string& name, const std::string& key) const {
    auto it = counters_.find(name);
    if (it == counters_.end())
      return nullptr;
    auto c = it->second.find(key);
    return c == it->second.end() ? nullptr : &c->second;
  }

  Pick pick_;
  std::map<std::string, double> ns_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

// benchmark::Initialize with the repetitions of all benchmarks interleaved.
inline void initializeInterleaved(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static std::vector<char*> args;  // outlives the call, as argv does
  args.assign(argv, argv + argc);
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
}

}  // namespace bench
