// An adapter's part in the answers at its places, whose books the link keeps (kiv/log/Answers.h):
// the publishing side numbers its records at a place where it answers the peer, and answers each of
// the peer's records there; the mounting side counts its own, and takes only the answer to its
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
