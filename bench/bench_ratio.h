// A console reporter that keeps the real time per iteration of every run, so that a
// benchmark can print its figures as ratios against a baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  bool Has(const std::string& name) const { return times_.count(name) != 0; }
  double Time(const std::string& name) const { return Has(name) ? times_.at(name) : 0; }
  // "what: ours T, baseline T, ratio R" for two runs of this reporter.
  void PrintRatio(const char* what, const std::string& ours, const std::string& base) const {
    if (Time(ours) <= 0 || Time(base) <= 0) return;  // missing or skipped
    std::printf("%s: %s %.3g, %s %.3g, ratio %.2fx\n", what, ours.c_str(), Time(ours), base.c_str(),
                Time(base), Time(ours) / Time(base));
  }

 private:
  std::map<std::string, double> times_;
};
