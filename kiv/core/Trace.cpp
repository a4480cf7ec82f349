/*
 * Keeps one map of switches by facility name, which handles consult on each query, and writes
 * trace points to std::clog and, independently, their places to an optional coverage stream.
 */
#include <kiv/core/Trace.h>

#include <iostream>
#include <map>

namespace Kiv {
namespace {

std::map<String8, bool>& switches() {
  // Never deleted, so destructors that run at process exit can still query a live map.
  static auto* const switches = new std::map<String8, bool>;
  return *switches;
}

}  // namespace

std::ostream* coverageStream_ = nullptr;

bool TraceHandle::enabled() const {
  const auto found = switches().find(facility_);
  return found == switches().end() ? default_ : found->second;
}

void traceFacilityIs(const String8& facility, bool enabled) { switches()[facility] = enabled; }

void traceHelper(const TraceHandle& handle, const char* object, const std::stringstream& message,
                 int level, bool facilityAsked, const char* unit, int line, const char* function) {
  if (facilityAsked) {
    std::clog << handle.facility() << ' ' << level << ' ' << object << ' ' << message.str() << '\n';
  }
  if (coverageStream_) *coverageStream_ << unit << ':' << line << ' ' << function << '\n';
}

}  // namespace Kiv
