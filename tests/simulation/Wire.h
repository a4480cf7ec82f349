// The bytes on their way from one link to another. It follows the record boundaries, so as to tell
// the mount protocol from the entities' records.
#pragma once

#include <kiv/log/Link.h>
#include <kiv/log/StreamAdapter.h>

#include <string>

namespace Simulation {

using Kiv::NboAttrLog::Link;

class Wire {
 public:
  /// Takes at most `limit` bytes from the sender. True if an entity's record is among them, other
  /// than one that says that writes are answered.
  bool take(Link& sender, size_t limit);
  /// Hands at most `limit` bytes to the receiver, and returns how many.
  size_t deliver(Link& receiver, size_t limit);

  size_t size() const { return inFlight_.size(); }
  /// The receiver has had the beginning of a record, but not its end.
  bool endsInsideRecord() const { return delivered_.isInsideRecord(); }
  /// How many bytes the receiver lacks of the header or payload that it is at.
  size_t bytesToNextBoundary() const { return delivered_.wanted(); }

 private:
  class Framing {
   public:
    /// True if a header that names an entity ends in these bytes.
    bool pass(std::string_view bytes);
    bool isInsideRecord() const { return !header_.empty() || payloadLeft_ > 0; }
    size_t wanted() const;

   private:
    std::string header_;
    size_t payloadLeft_ = 0;
  };

  std::string inFlight_;
  Framing taken_;
  Framing delivered_;
};

}  // namespace Simulation
