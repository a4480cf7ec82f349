// Timing, counting, reporting and processes, for the benchmarks.
#pragma once

#include <kiv/log/Connection.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace Bench {

/// Ends the process unless `ok`: a figure for work that was not done is worth nothing.
void check(bool ok, const char* what);
void report(const std::string& workload, double value, const char* unit);

/// Comparable between processes.
double nowNs();
/// Heap bytes in use, the allocator's overhead included.
double heapInUse();
/// How often this process has called operator new.
std::uint64_t allocations();

/// The calls are timed in many short runs, of which the best has met a quiet machine.
constexpr std::uint32_t callsPerRun = 20'000;
constexpr std::uint32_t callRuns = 1000;

/// Each run calls step(1) to step(callsPerRun).
template <class Step>
double bestNsPerCall(Step step) {
  double best = std::numeric_limits<double>::max();
  for (std::uint32_t run = 0; run < callRuns; ++run) {
    const double start = nowNs();
    for (std::uint32_t i = 1; i <= callsPerRun; ++i) step(i);
    best = std::min(best, (nowNs() - start) / callsPerRun);
  }
  return best;
}

struct Figures {
  double main = 0;
  double other = 0;
};

/// Runs `measure` in a new process, so that it does not meet a used heap.
Figures isolated(const std::function<Figures()>& measure);
/// The run of `runs` isolated ones with the lowest main figure.
Figures bestOf(int runs, const std::function<Figures()>& measure);

/// Moves all of one link's output into another in the same process.
void drain(Kiv::NboAttrLog::Link& from, Kiv::NboAttrLog::Link& to);
/// A link on which a peer has just asked for `root`.
Kiv::Ptr<Kiv::NboAttrLog::Link> serve(const Kiv::Ptr<Kiv::Entity>& root);
/// Takes all of a link's output, and returns its size.
size_t discardOutput(Kiv::NboAttrLog::Link& link);

/// One process's end of a pair: a connection, and a blocking side channel for the measurement.
class End {
 public:
  End(int logFd, int sideFd);

  Kiv::NboAttrLog::Connection& connection() const { return *connection_; }
  /// Waits for the descriptor, and processes it.
  void turn() const;
  template <class Done>
  void runUntil(Done done) const {
    while (!done()) turn();
  }
  void flushAll() const;

  void tell(double value) const;
  double hear() const;

 private:
  Kiv::Ptr<Kiv::NboAttrLog::Connection> connection_;
  int sideFd_;
};

/// Runs `owner` here and `replica` in a new process, joined by Unix sockets. Once in a process.
Figures betweenProcesses(const std::function<Figures(const End&)>& owner,
                         const std::function<void(const End&)>& replica);

// The workloads.
void measureCalls();
void measureMemory();
void measureTransfers();
void measureGrowth();

}  // namespace Bench
