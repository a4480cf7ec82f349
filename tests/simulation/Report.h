// How a run tells what it does, and how it fails.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace Simulation {

/// Steps are printed only while a seed that has failed is played again.
inline bool printsSteps = false;

[[gnu::format(printf, 1, 2)]] void step(const char* pattern, ...);

/// Ends the process. An exception would not do: inside a reactor the library would catch it.
[[noreturn]] void fail(const std::string& reason);

inline void require(bool holds, const char* reason) {
  if (!holds) fail(reason);
}

/// What the simulation's reactors throw.
struct PlannedFailure : std::runtime_error {
  static constexpr const char* text = "a planned failure";
  PlannedFailure() : runtime_error(text) {}
};

/// Collects what the library writes to the standard error stream while it lives, and then fails
/// unless all of it is about PlannedFailures. The sanitizers write to the descriptor, and get past.
class StandardErrorWatch {
 public:
  StandardErrorWatch();
  StandardErrorWatch(const StandardErrorWatch&) = delete;
  StandardErrorWatch& operator=(const StandardErrorWatch&) = delete;
  ~StandardErrorWatch();

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  std::FILE* original_;
};

}  // namespace Simulation
