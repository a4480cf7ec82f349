#include <simulation/Report.h>

#include <cstdarg>
#include <cstdlib>
#include <utility>

namespace Simulation {

void step(const char* pattern, ...) {
  if (!printsSteps) return;
  va_list arguments;
  va_start(arguments, pattern);
  std::vprintf(pattern, arguments);
  va_end(arguments);
  std::putchar('\n');
  std::fflush(stdout);  // The next step may crash.
}

void fail(const std::string& reason) {
  std::printf("FAILED: %s\n", reason.c_str());
  std::fflush(stdout);
  std::_Exit(EXIT_FAILURE);
}

StandardErrorWatch::StandardErrorWatch()
    : original_(std::exchange(stderr, open_memstream(&text_, &size_))) {}

StandardErrorWatch::~StandardErrorWatch() {
  std::fclose(std::exchange(stderr, original_));
  // A name may hold a line break, so the messages are told apart by how they begin.
  for (std::string_view rest(text_, size_); !rest.empty();) {
    const std::string_view message = rest.substr(0, rest.find("trafficmodel: ", 1));
    if (message.find(PlannedFailure::text) == message.npos) {
      fail("on standard error: " + std::string(message));
    }
    rest.remove_prefix(message.size());
  }
  std::free(text_);
}

}  // namespace Simulation
