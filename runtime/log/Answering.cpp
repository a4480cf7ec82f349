// An adapter's part in the answers at its places, whose books the link's demuxer keeps
// (kiv/log/Answers.h), the whole exchange in the order in which it goes:
//
//   refusesReferenceToNothing()  the publishing side refuses a writer's reference to nothing, and
//                                begins to answer the place; the writer's side changes nothing for
//                                an answer that names what it has deleted since
//   readAnswered()               each side's *answered* record: the count, and the acknowledgement
//   writeAnswerable()            a record at such a place goes out numbered, or counted
//   hearAt(), answerAt()         a record that arrives there is counted and judged before it is
//                                applied, and answered, or passed over, after
//   passOver()                   an element record passed over takes the records to its member
//   answersAt(), owesOnlyAnswerAt(), awaitsAnswerUpstream(), owesBeyondAnswers()
//                                what the rest of the adapter asks of the exchange
//
// The publishing side numbers its records at a place where it answers the peer, and answers each
// of the peer's records there; the mounting side counts its own, and takes only the answer to its
// last.

#include <kiv/log/Demuxer.h>
#include <runtime/log/StateAdapter.h>

namespace Runtime {

using namespace Kiv::NboAttrLog;

// A record that carries no reference cannot name what has gone, and an entry keyed by its
// referent's attribute carries only the reference, not its place. A member's element record is
// answered as any: one that is passed over takes the records to the member with it.
bool StateAdapter::isAnswerable(const Attribute& attribute) {
  return attribute.carriesReferences() && (attribute.ownsEntities() || !attribute.keyName);
}

std::string StateAdapter::keyBytes(const Attribute& attribute, const void* key) const {
  if (!key) return {};
  Out& out = *nboAttrLogOut();
  const size_t end = out.bytes().size();
  attribute.key->write(nboAttrLogOut(), key);
  std::string bytes(out.bytes().substr(end));
  out.truncate(end);
  return bytes;
}

// A writing peer's reference to what is not on this link, as when its mount ends on the way, would
// change what this side holds into what the peer never meant: a null, which deletes an entry of
// some collections. So the record changes nothing. The peer's host hears that its write went no
// further, and gets this side's value back: the peer may have written the place again by the time
// that the value reaches it, so from then on this side answers its writes there. A publisher's own
// reference is read as null instead: its side keeps it waiting, and sends it again once its
// referent is on the link. But where the publisher answers this side, its record may be the answer
// to this side's write, naming a referent that this side has deleted since, which the publisher's
// side then holds as this side does, and never sends again: so that changes nothing either.
bool StateAdapter::refusesReferenceToNothing(const Attribute& attribute, const void* key,
                                             std::string_view keyBytes, const Input& input) {
  if (input.answerOnly() || !input.in.takeNamedNothing()) return false;
  if (!isOnPublishersSide()) {
    const Answers& answers = streamDemuxer()->answers();
    if (!attribute.ownsEntities() && isAnswerable(attribute) &&
        answers.isAnswered({entityId(), attribute.id, keyBytes})) {
      streamDemuxer()->reportAnswerToNothing(*this, attribute.id,
                                             key ? attribute.key->print(key) : String8());
      return true;
    }
    streamDemuxer()->reportReferenceToNothing();
    return false;
  }
  streamDemuxer()->refuseReferenceToNothing(*this, attribute.id,
                                            key ? attribute.key->print(key) : String8());
  // A collection keyed by its referent's attribute gets nothing back: which entry the peer meant
  // is not known here, and the whole collection would sweep what the peer writes meanwhile.
  if (attribute.isKeyed() && !key) return true;
  if (!isAnswerable(attribute)) {
    // A member's arguments: its state there is sent back once, at once if there is room.
    key ? changed(attribute.id, key) : changed(attribute.id);
    return true;
  }
  Answers& answers = streamDemuxer()->answers();
  answers.beginAnswering({entityId(), attribute.id, keyBytes}, Answers::Reason::refused);
  return true;
}

bool StateAdapter::answersAt(const Attribute& attribute, const void* key) const {
  const Answers& answers = streamDemuxer()->answers();
  return !answers.isEmpty() && isAnswerable(attribute) &&
         answers.answers({entityId(), attribute.id, keyBytes(attribute, key)});
}

// The key as a removal carries it, only where it may name a place that is answered.
std::string StateAdapter::elementKeyBytes(const Attribute& attribute, const void* key,
                                          const Input& input) const {
  const bool mayBeAnswered = !streamDemuxer()->answers().isEmpty() || input.in.namedNothing();
  return key && mayBeAnswered && isAnswerable(attribute) ? keyBytes(attribute, key) : "";
}

// The records to a member that is not here go with it.
void StateAdapter::passOver(const Input& input) {
  Demuxer& demuxer = *streamDemuxer();
  const EntityId id = input.in.nextEntityId();
  if (!demuxer.adapterOf(id)) demuxer.answers().dropRecordsTo(id);
}

StateAdapter::Outcome StateAdapter::writeAnswerable(const Attribute& attribute, const void* key,
                                                    const void* value) {
  Answers& answers = streamDemuxer()->answers();
  const std::string bytes = keyBytes(attribute, key);
  const Answers::Place place{entityId(), attribute.id, bytes};
  const bool isAnswerer = isOnPublishersSide();
  Out& out = *nboAttrLogOut();
  const size_t start = out.bytes().size();
  if (isAnswerer) answers.numberRecordAt(place);
  const size_t numbered = out.bytes().size();
  const Outcome outcome = writeRecord(attribute, key, value);
  // The element record of a member that the peer knows is not written again, and is no record.
  if (out.bytes().size() == numbered) {
    out.truncate(start);
    return outcome;
  }
  if (!isAnswerer && outcome == Outcome::sent) answers.countSent(place);
  return outcome;
}

bool StateAdapter::owesOnlyAnswerAt(const Attribute& attribute, const void* key) const {
  const Answers& answers = streamDemuxer()->answers();
  return !answers.isEmpty() && isAnswerable(attribute) &&
         answers.owesOnlyAnswer({entityId(), attribute.id, keyBytes(attribute, key)});
}

bool StateAdapter::awaitsAnswerUpstream(const Attribute& attribute, const void* key) const {
  return isAnswerable(attribute) &&
         Answers::awaitsAnswerUpstream(*this, attribute.id, keyBytes(attribute, key));
}

void StateAdapter::hostChangedAt(const Attribute& attribute, const void* key) {
  Answers& answers = streamDemuxer()->answers();
  if (!isOnPublishersSide() || answers.isEmpty() || !isAnswerable(attribute)) return;
  answers.answerOwedIs({entityId(), attribute.id, keyBytes(attribute, key)}, false);
}

StateAdapter::Heard StateAdapter::hearAt(const Attribute& attribute, const void* key,
                                         std::string_view bytes, const Input& input) {
  const Answers& answers = streamDemuxer()->answers();
  if (input.answerOnly() || answers.isEmpty() || !isAnswerable(attribute)) return Heard::plain;
  const Answers::Place place{entityId(), attribute.id, bytes};
  if (isOnPublishersSide()) {
    return streamDemuxer()->answers().countReceived(place) ? Heard::answered : Heard::plain;
  }
  // A write that is held here has yet to be answered, and overtakes whatever the peer sends. One
  // that waits for its referent gives way to the peer's value, as anywhere.
  const Debt* debt = owed();
  const bool holds = debt && (debt->owes(attribute, key) || (key && debt->owesWhole(attribute))) &&
                     !streamDemuxer()->waits(placeOf(attribute, key));
  if (answers.isLatest(place) && !holds) return Heard::plain;
  input.in.takeNamedNothing();
  return Heard::overtaken;
}

// A relay whose feed answers it at the place answers its own writer there from the writer's next
// write on, as it answers the writers that were there when its feed began.
void StateAdapter::answerAt(const Attribute& attribute, const void* key, std::string_view bytes,
                            Heard heard, const Input& input) {
  if (input.answerOnly() || !isOnLog() || !isAnswerable(attribute)) return;
  Answers& answers = streamDemuxer()->answers();
  const Answers::Place place{entityId(), attribute.id, bytes};
  if (heard == Heard::answered) {
    // At once if there is room, as any change; held, it is owed only as an answer.
    if (!(key ? changed(attribute.id, key) : changed(attribute.id))) {
      answers.answerOwedIs(place, true);
    }
  } else if (!answers.answers(place) && Answers::isAnsweredUpstream(*this, attribute.id, bytes)) {
    answers.beginAnswering(place, Answers::Reason::answeredUpstream);
  }
}

// The publishing side's record says how many of this side's records at the place it follows; this
// side's, sent once as the peer begins to answer there, acknowledges that, and is answered itself.
void StateAdapter::readAnswered(const Input& input) {
  In& in = input.in;
  const U32 number = in.nextU32();
  const AttributeId id = in.nextint();
  const Attribute* attribute = id > 0 ? recordAttribute(id) : nullptr;
  if (!attribute || !isAnswerable(*attribute)) {
    throw Kiv::AttrLogRecordException(Kiv::format("no writes are answered at record %d", id));
  }
  AnyValue key;
  const size_t keyStart = in.position();
  if (attribute->isKeyed()) readValue(key, *attribute->key, in, nullptr);
  const std::string_view bytes = in.bytesFrom(keyStart);
  Answers& answers = streamDemuxer()->answers();
  const Answers::Place place{entityId(), id, bytes};
  if (isOnPublishersSide()) {
    switch (answers.acknowledged(place)) {
      case Answers::Acknowledgement::taken:
        break;
      case Answers::Acknowledgement::repeated:
        throw Kiv::AttrLogRecordException("the peer has acknowledged these answers already");
      case Answers::Acknowledgement::untold:
        throw Kiv::AttrLogRecordException("this side does not answer the peer's writes there");
    }
    return answerAt(*attribute, key.get(), bytes,
                    answers.answers(place) ? Heard::answered : Heard::plain, input);
  }
  if (refusesLocalWrites()) throw Kiv::AttrLogRecordException("this side writes nothing there");
  if (answers.hear(place, number)) Answers::answerWritersToo(*this, id, bytes);
}

// What is owed where the peer's writes are answered may be only an answer, which the peer has no
// more use for, and is no change of this side's host.
bool StateAdapter::owesBeyondAnswers() const {
  const Debt* debt = owed();
  if (!debt) return false;
  const Answers& answers = streamDemuxer()->answers();
  if (answers.isEmpty()) return true;
  for (size_t position = 0; const Attribute* attribute = debt->nextOwed(position);) {
    const size_t answersOnly =
        isAnswerable(*attribute) ? answers.answersOwed(entityId(), attribute->id) : 0;
    if (answersOnly == 0) return true;
    if (attribute->isKeyed() &&
        (debt->owesWhole(*attribute) || debt->owedKeyCount(*attribute) > answersOnly)) {
      return true;
    }
  }
  return false;
}

}  // namespace Runtime
