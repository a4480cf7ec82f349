#include <kiv/log/In.h>
#include <simulation/Report.h>
#include <simulation/Wire.h>

#include <algorithm>

namespace Simulation {

using namespace Kiv::NboAttrLog;

bool Wire::take(Link& sender, size_t limit) {
  const std::string_view waiting = sender.output();
  const Limits& limits = sender.out()->limits();
  require(waiting.size() <= limits.bufferSize + limits.maxRecordSize,
          "changes pile up in the output instead of merging");
  const std::string_view bytes = waiting.substr(0, limit);
  inFlight_ += bytes;
  const bool concernsEntity = taken_.pass(bytes);
  sender.outputSent(bytes.size());
  return concernsEntity;
}

size_t Wire::deliver(Link& receiver, size_t limit) {
  // A block of their own lets a sanitizer see a read beyond them, or after the call.
  const std::string bytes = inFlight_.substr(0, limit);
  inFlight_.erase(0, bytes.size());
  delivered_.pass(bytes);
  receiver.receive(bytes);
  return bytes.size();
}

size_t Wire::Framing::wanted() const {
  return payloadLeft_ ? payloadLeft_ : MsgHeader::encodedSize - header_.size();
}

bool Wire::Framing::pass(std::string_view bytes) {
  bool concernsEntity = false;
  while (!bytes.empty()) {
    const std::string_view part = bytes.substr(0, wanted());
    bytes.remove_prefix(part.size());
    if (payloadLeft_ > 0) {
      payloadLeft_ -= part.size();
    } else if ((header_ += part).size() == MsgHeader::encodedSize) {
      const Frame frame = Frame::decode(header_.data());
      // Where the peer answers a place, this side acknowledges that, and an omission goes to the
      // entity that it names: neither echoes a change.
      const Kiv::AttributeId id = frame.header.attributeId;
      concernsEntity |= frame.header.entityId != connectionId && id != RecordId::answered &&
                        id != RecordId::omission;
      payloadLeft_ = frame.length;
      header_.clear();
    }
  }
  return concernsEntity;
}

}  // namespace Simulation
