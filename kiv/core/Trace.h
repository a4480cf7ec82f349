// Tracing: named facilities that the host switches on, written to the standard log stream.
#pragma once

#include <kiv/core/String8.h>

#include <iosfwd>
#include <sstream>

namespace Kiv {

class TraceHandle {
 public:
  /// `enabled` holds until the host calls traceFacilityIs() with this name.
  TraceHandle(String8 facility, bool enabled) : facility_(std::move(facility)), default_(enabled) {}

  const String8& facility() const { return facility_; }
  bool enabled() const;

 private:
  String8 facility_;
  bool default_;
};

void traceFacilityIs(const String8& facility, bool enabled);

/// When set, it is told the place of every trace point that is passed. The host owns it.
extern std::ostream* coverageStream_;

/// Writes one trace point: its message if `facilityAsked`, and its place to coverageStream_.
void traceHelper(const TraceHandle& handle, const char* object, const std::stringstream& message,
                 int level, bool facilityAsked, const char* unit, int line, const char* function);

}  // namespace Kiv
