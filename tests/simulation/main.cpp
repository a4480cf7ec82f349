// A deterministic simulation of the attribute log under faults; Run.h tells what a seed does.
//
// The seeds run in a child process. However that ends, be it by a check, a crash, a sanitizer or a
// hang, the parent knows the seed, and plays it again with its steps printed.

#include <simulation/Report.h>
#include <simulation/Run.h>
#include <support/Allocations.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>

namespace {

using namespace Simulation;
using Clock = std::chrono::steady_clock;

constexpr const char* usage =
    "usage: simulate FIRST_SEED COUNT\n"
    "       simulate FIRST_SEED --seconds N\n"
    "       simulate FIRST_SEED --each-root     one seed for each root type\n";

/// Processor time, so that a busy machine is not taken for a hang.
constexpr int secondsForOneSeed = 200;

struct Plan {
  U64 firstSeed = 0;
  U64 count = ~U64{0};
  Clock::time_point deadline = Clock::time_point::max();
};

bool parse(std::string_view text, U64& number) {
  const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
  return error == std::errc() && end == text.end();
}

std::optional<Plan> parsePlan(const std::vector<std::string_view>& words) {
  Plan plan;
  if (words.size() < 2 || !parse(words[0], plan.firstSeed)) return {};
  if (U64 seconds = 0; words.size() == 3 && words[1] == "--seconds" && parse(words[2], seconds)) {
    plan.deadline = Clock::now() + std::chrono::seconds(std::min<U64>(seconds, 1'000'000'000));
  } else if (words.size() == 2 && words[1] == "--each-root") {
    plan.count = rootTypes().size();
  } else if (words.size() != 2 || !parse(words[1], plan.count)) {
    return {};
  }
  return plan;
}

long allocationsLeftBy(U64 seed) {
  const itimerval limit{{}, {secondsForOneSeed, 0}};
  setitimer(ITIMER_VIRTUAL, &limit, nullptr);
  const StandardErrorWatch watch;
  const long before = liveAllocations();
  try {
    Run(seed).play();
  } catch (...) {
    fail("an exception: " + std::string(Kiv::currentExceptionText()));
  }
  return liveAllocations() - before;
}

void playSeed(U64 seed) {
  if (allocationsLeftBy(seed) == 0) return;
  // What is made at its first use is kept for good. Only a leak is left a second time.
  printsSteps = false;
  if (const long left = allocationsLeftBy(seed)) {
    fail(std::to_string(left) + " allocations were not freed");
  }
}

template <class Work>
bool succeedsInChild(Work work) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    work();
    std::exit(EXIT_SUCCESS);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) < 0) fail("cannot run a child process");
  if (WIFSIGNALED(status)) std::printf("FAILED: %s\n", strsignal(WTERMSIG(status)));
  return status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Plan> plan = parsePlan({argv + 1, argv + argc});
  if (!plan) {
    std::fputs(usage, stderr);
    return 2;
  }
  void* shared =
      mmap(nullptr, sizeof(U64), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  require(shared != MAP_FAILED, "cannot share memory with a child process");
  U64& begun = *static_cast<U64*>(shared);

  const bool succeeded = succeedsInChild([&] {
    while (begun < plan->count && Clock::now() < plan->deadline)
      playSeed(plan->firstSeed + begun++);
  });
  if (!succeeded) {
    const U64 seed = plan->firstSeed + begun - 1;
    std::printf("The steps of seed %llu:\n", seed);
    succeedsInChild([&] {
      printsSteps = true;
      playSeed(seed);
    });
    std::printf("Seed %llu failed. To play it again: simulate %llu 1\n", seed, seed);
  }
  std::printf("%llu seeds\n", begun);
  return succeeded ? EXIT_SUCCESS : EXIT_FAILURE;
}
