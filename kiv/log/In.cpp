/*
 * Malformed records end in an exception here, while a reference that resolves to nothing is merely
 * noted.
 */
#include <kiv/log/In.h>

namespace Kiv::NboAttrLog {

void In::throwEndsEarly() { throw AttrLogRecordException("the record ends early"); }

void In::skipTo(size_t offset) {
  if (offset < position_ || offset > payload_.size()) {
    throw AttrLogRecordException(format("the offset %zu does not fit the record", offset));
  }
  position_ = offset;
}

Entity* In::nextEntity(const KivType& type) {
  const EntityId id = EntityId(nextU64()).mirrored();
  Entity* entity = resolver_ ? resolver_->entityOf(id) : nullptr;
  if (entity && !entity->fwkType()->derivesFrom(&type)) {
    throw AttrLogEntityException("Entity is the wrong type");
  }
  // Sticky, so one unresolved id among good ones still shows; the null id does not count.
  namedNothing_ |= !entity && id != EntityId();
  return entity;
}

void In::countUnknownEnum() const {
  if (resolver_) resolver_->unknownEnumsInc(1);
}

// Consumes tag, length and body: 13 bytes for a body of 8. The section's cursor has its own
// namedNothing_.
Ptr<In> In::nextSection(PayloadSection section) {
  if (nextU8() != static_cast<U8>(section)) {
    throw AttrLogRecordException(format("section %d is missing", static_cast<int>(section)));
  }
  return makePtr<In>(nextBytes(nextU32()), resolver_);
}

}  // namespace Kiv::NboAttrLog
