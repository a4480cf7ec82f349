// The engine of one link: the table of its adapters and the ids that the peer may claim, the queue
// of turns with each pass and the end of its round, the references that wake as their referents
// arrive, and the errors that the host hears, with the omissions and the waits that the peers of
// this link and of others are told of.

#include <kiv/core/ScopedValue.h>
#include <kiv/log/Demuxer.h>
#include <kiv/log/LinkBooks.h>
#include <kiv/log/OmissionText.h>

#include <algorithm>
#include <cassert>

namespace Kiv::NboAttrLog {
namespace {

// A host that changes a read-only replica in a loop must not fill its memory with complaints.
constexpr size_t maxWaitingErrors = 1000;

// Why a served mount waits for a referent that nothing can bring onto its link.
constexpr const char* lostReferent =
    "as it refers to an entity that was deleted from its tree and is on no link";

// Names record `id` of `entity`, whose brief name is `name`. Built in the caller's buffer: a peer's
// refused records may each need one.
void appendSubject(std::string& text, const Entity& entity, std::string_view name, AttributeId id) {
  const String8 attribute = entity.attributeString(attributeOfRecord(id));
  appendStrep(text, name);
  text += ", ";
  text += (attribute.empty() ? format("record %d", id) : attribute).view();
}

std::string subject(const StreamAdapter* adapter, AttributeId id) {
  const Entity* entity = adapter ? adapter->kivNotifierEntity() : nullptr;
  if (!entity) return std::string(format("record %d", id).view());
  std::string text;
  appendSubject(text, *entity, entity->briefName(), id);
  return text;
}

String8 describe(const StreamAdapter* adapter, AttributeId id, const String8& reason) {
  std::string text = subject(adapter, id);
  text += ": ";
  text += reason.view();
  return text;
}

String8 describeCurrentException(const StreamAdapter* adapter, AttributeId id) {
  return describe(adapter, id, currentExceptionText());
}

}  // namespace

Demuxer::Demuxer(LinkSide& side, const Limits& limits, String8 peerName)
    : side_(side),
      out_(makePtr<Out>(limits, std::move(peerName))),
      in_(makePtr<In>(std::string_view(), this)),
      answers_(*out_) {
  out_->demuxerIs(this);
  out_->reverseLogIs(in_.get());
}

void Demuxer::close() {
  out_->demuxerIs(nullptr);
  in_->resolverIs(nullptr);
  sharedEntities_.clear();
  flowIns_.clear();
  ready_.clear();
  references_.clear();
  const auto adapters = adapters_.all();
  // What other links answer on account of this one's books, they answer no more so.
  if (!answers_.isEmpty()) {
    for (const auto& adapter : adapters) answers_.holderDel(adapter->entityId(), adapter.get());
  }
  answers_.clear();
  arrivedReferents_.clear();
  // Releasing an entity may run reactors, which must find every adapter silent already.
  adapters_.clear();
  for (const auto& adapter : adapters) adapter->StreamAdapter::moveTo(nullptr);
}

void Demuxer::adapterIs(EntityId id, StreamAdapter& adapter) {
  if (!adapters_.insert(id, adapter)) {
    throw AttrLogEntityException("the entity id is not free");
  }
  const Entity* entity = adapter.kivNotifierEntity();
  if (references_.refersTo(entity)) {
    // The referent's mount, which is yet to complete, is held until they have gone out.
    Mount* mount = adapter.mount();
    const bool delays = mount && mount->isServed() &&
                        (mount->state() == Mount::requested || mount->state() == Mount::syncing);
    arrivedReferents_.push_back(
        {id, delays ? std::make_shared<CompletionDelay>(LinkBooks::delay(*mount)) : nullptr});
  }
  side_.wakeMountsAwaiting(entity);
}

Ptr<StreamAdapter> Demuxer::reactorDel(EntityId id) {
  references_.holderDel(id);
  answers_.holderDel(id, adapters_.find(id));
  flowIns_.erase(id);
  return adapters_.erase(id);
}

std::unique_ptr<FlowIn> Demuxer::flowInDel(EntityId id) {
  const auto removed = flowIns_.extract(id);
  return removed ? std::move(removed.mapped()) : nullptr;
}

void Demuxer::checkClaim(EntityId id, const Entity* entity) const {
  const StreamAdapter* holder = adapterOf(id);
  if (holder ? !entity || holder->kivNotifierEntity() != entity : !id.isPeers()) {
    throw AttrLogEntityException("the entity id is not free");
  }
}

bool Demuxer::checkEphemeralEntityDeletion(const Entity& entity, EntityId id) const {
  const StreamAdapter* adapter = StreamAdapter::find(entity, out_.get());
  return adapter && adapter->entityId() != id;
}

Demuxer::Turn Demuxer::turnOf(StreamAdapter& adapter) const {
  const EntityId id = adapter.entityId();
  return {id, nullptr, adapterOf(id) == &adapter ? nullptr : &adapter};
}

void Demuxer::enqueue(StreamAdapter& adapter) {
  if (adapter.flowOut_->askForTurn() && adapter.entityId().namesEntity()) {
    ready_.push_back(turnOf(adapter));
  }
}

// A round that has had its turn is finished before the next, members before their parents. So what
// is owed waits for little that came after it, and few members are half sent at any time.
void Demuxer::postpone(StreamAdapter& adapter) {
  if (!postponedInTurn_ || !adapter.flowOut_->askForTurn()) return enqueue(adapter);
  ready_.insert(ready_.begin() + (*postponedInTurn_)++, turnOf(adapter));
}

// Not done as the referent arrives, because that may be in the middle of a pass. A holder that
// sleeps, or sends nothing, holds up no mount: the one sends all again as it wakes, and the other
// is the host's to silence.
void Demuxer::wakeReferences() {
  for (const auto& [id, delay] : std::exchange(arrivedReferents_, {})) {
    const StreamAdapter* referent = adapterOf(id);
    if (!referent) continue;
    for (const auto& [place, reference] :
         references_.takeOutdated(referent->kivNotifierEntity(), id)) {
      if (const Ptr<StreamAdapter> holder = adapterOf(place.holder)) {
        if (delay && holder->maySend() && holder->isAwake()) references_.delayIs(place, delay);
        holder->referentArrived(place.attribute, reference.key.get());
      }
    }
  }
}

void Demuxer::runFlowOuts() {
  for (wakeReferences(); !ready_.empty() && out_->hasSufficientBuffer(); wakeReferences()) {
    const Turn turn = ready_.front();
    ready_.pop_front();
    const ScopedValue<std::optional<int>> inTurn(postponedInTurn_, 0);
    if (turn.root) {
      side_.takeTurn(turn.root);
    } else if (const Ptr<StreamAdapter> adapter =
                   turn.outOfTable && turn.outOfTable->streamDemuxer() == this
                       ? turn.outOfTable
                       : adapterOf(turn.adapter);
               adapter && adapter->flowOut_ && adapter->entityId() == turn.adapter) {
      adapter->flowOut_->leaveQueue();
      runPass(*adapter);
    }
  }
  out_->backlogIs(!ready_.empty());
}

void Demuxer::runPass(StreamAdapter& adapter) {
  if (!adapter.mayRunPass()) return;  // It asks for a turn again when it may.
  FlowOut& flowOut = *adapter.flowOut_;
  const KeepAlive alive(flowOut);
  const AttributeId resumeId = flowOut.beginPass();
  try {
    const AttributeId next = adapter.handleAttrFlowOut(resumeId);
    if (adapter.flowOut_ != &flowOut) return;  // An accessor's override may do anything.
    if (flowOut.endPass(next)) return endRound(adapter);
    postpone(adapter);
  } catch (...) {
    // What is owed stays owed, and is tried again with the entity's next change.
    reportCurrentException(Error::refusedWrite, &adapter, flowOut.attrId());
  }
}

// What is left without another round waits for a referent, or was refused.
void Demuxer::endRound(StreamAdapter& adapter) {
  assert(adapter.flowOut_ && "a round ends only for an adapter that owes something");
  FlowOut& flowOut = *adapter.flowOut_;
  if (!flowOut.hasDirtyAttributes()) return adapter.flowOutChanged(nullptr);
  if (flowOut.hasSettled()) adapter.endFirstState();
  if (flowOut.wantsAnotherRound()) enqueue(adapter);
}

void Demuxer::report(Error::Kind kind, const String8& text) {
  if (errors_.size() < maxWaitingErrors || kind != Error::refusedWrite) {
    errors_.push_back({kind, text});
  } else {
    ++errorsDropped_;
  }
}

// A wait is told as a refused write, since the change is not sent. Beyond the errors that the link
// keeps, waits are counted apart from other refused writes, so that a host that hears only their
// number still knows which they were.
void Demuxer::reportLostReferent(const StreamAdapter& adapter, AttributeId id, const String8& key) {
  if (errors_.size() >= maxWaitingErrors) {
    ++waitsDropped_;
    return;
  }
  report(Error::refusedWrite,
         omissionText(subject(&adapter, id), key.view(),
                      format("a mount waits for it, %s", lostReferent).view()));
}

// The writer keeps its own value until the answer arrives, and so do the replicas beyond it, whose
// mounts of the tree wait for it there. Beyond the errors that the link keeps, it counts as the
// refused write that it is, not as a mount's wait.
void Demuxer::reportLostAnswer(const StreamAdapter& adapter, AttributeId id, const String8& key,
                               const Entity& referent) {
  if (!isLostToLink(referent)) return;
  report(
      Error::refusedWrite,
      omissionText(subject(&adapter, id), key.view(),
                   format("an answer to the peer's write waits for it, %s", lostReferent).view()));
}

void Demuxer::reportCurrentException(Error::Kind kind, const StreamAdapter* adapter,
                                     AttributeId id) {
  report(kind, describeCurrentException(adapter, id));
}

void Demuxer::reportPeerOnlyReads(const StreamAdapter& adapter, const Entity& entity,
                                  AttributeId id) {
  // The brief name bounds what each refusal costs, as the peer may send any number of them. It is
  // built once, though the text names it twice.
  const String8 name = entity.briefName();
  std::string text;
  constexpr size_t roomForTheRest = 128;
  text.reserve(2 * name.size() + roomForTheRest);
  appendSubject(text, entity, name, id);
  text += ": ";
  adapter.appendPeerOnlyReads(text, name);
  report(Error::refusedRecord, text);
}

void Demuxer::reportOmission(const StreamAdapter& adapter, AttributeId id, const String8& key) {
  const String8 text =
      omissionText(subject(&adapter, id), key.view(), currentExceptionText().view());
  report(Error::refusedWrite, text);
  writeRecord(out_, omissionAddress(&adapter), RecordId::omission, text);
  if (const Entity* entity = adapter.kivNotifierEntity(); entity && StreamAdapter::isFed(*entity)) {
    side_.tellBack(omissionToldBack(text), *entity);
  }
}

void Demuxer::reportReferenceToNothing() {
  report(Error::refusedRecord, "a reference names no entity, and is taken as null");
}

void Demuxer::refuseReferenceToNothing(const StreamAdapter& adapter, AttributeId id,
                                       const String8& key) {
  const String8 text = omissionText(subject(&adapter, id), key.view(),
                                    "a reference names no entity here, so the write is refused");
  report(Error::refusedRecord, text);
  side_.tellOmission(omissionToldBack(text), adapter.kivNotifierEntity());
}

void Demuxer::reportAnswerToNothing(const StreamAdapter& adapter, AttributeId id,
                                    const String8& key) {
  report(Error::refusedRecord,
         omissionText(subject(&adapter, id), key.view(),
                      "an answer's reference names no entity here, so it changes nothing"));
}

void Demuxer::reportReplacedReference(const StreamAdapter& adapter, AttributeId id,
                                      const String8& key) {
  report(Error::refusedWrite,
         omissionText(subject(&adapter, id), key.view(),
                      "a reference that waited for its referent was replaced by the peer's value"));
}

// The writer whose record is being applied made the change. Else, as a member's arguments are
// fixed, the peer that made the member wrote them: one whose record did numbers the member on its
// link, and that holds after the record, as when the member goes out only once there is room. A
// mount of the tree that waits for the member, and so cannot complete, is told too, whoever made
// the member: its peer may hold it from an earlier link. A reference that the feed brought, or this
// side's host set, has none of these, and waits where that host lists it.
std::vector<const StreamAdapter*> Demuxer::writersOf(const StreamAdapter& adapter, AttributeId id,
                                                     const String8& key, const Entity* member) {
  std::vector<const StreamAdapter*> writers;
  const Entity& holder = *adapter.kivNotifierEntity();
  const auto isElsewhere = [&](const StreamAdapter& other) { return other.out_ != adapter.out_; };
  if (const StreamAdapter* applying =
          StreamAdapter::findIf(holder, [&](const StreamAdapter& other) {
            return isElsewhere(other) && InputScope::isReceiving(*other.out_);
          })) {
    writers.push_back(applying);
  } else if (member) {
    StreamAdapter::findIf(*member, [&](const StreamAdapter& other) {
      if (isElsewhere(other) && other.entityId_.isPeers()) writers.push_back(&other);
      return false;
    });
  }
  if (!member) return writers;
  StreamAdapter::findIf(holder, [&](const StreamAdapter& other) {
    if (isElsewhere(other) && isHeldUp(other, id, key)) writers.push_back(&other);
    return false;
  });
  return writers;
}

bool Demuxer::goesNoFurther(const Entity& holder, AttributeId id, const String8& key) {
  return StreamAdapter::findIf(holder, [&](const StreamAdapter& adapter) {
    const Mount* feed = adapter.mount();
    return feed && !feed->isServed() && feed->isLive() &&
           adapter.streamDemuxer()->waits({adapter.entityId(), id, key});
  });
}

bool Demuxer::isKnownToFeed(const Entity& member) {
  return StreamAdapter::findIf(member, [](const StreamAdapter& adapter) {
    const Mount* feed = adapter.mount();
    return feed && !feed->isServed() && adapter.isKnownToPeer_;
  });
}

// A root that has never been a member may yet be published, and a referent that is on a link, or
// held in a tree that is, may yet be mounted here.
bool Demuxer::isLostToLink(const Entity& referent) const {
  const Entity* top = &referent;
  for (;; top = top->holder().get()) {
    if (StreamAdapter::find(*top, nullptr)) return false;
    if (!top->holder()) break;
  }
  return top->parentAttrId() != 0 && !side_.publishes(*top);
}

const StreamAdapter* Demuxer::feedAdapterOf(const Entity& entity) {
  return StreamAdapter::findIf(entity, [](const StreamAdapter& adapter) {
    const Mount* feed = adapter.mount();
    return feed && !feed->isServed() && feed->isLive();
  });
}

void Demuxer::tellReferenceWaits(const StreamAdapter& adapter, AttributeId id, const String8& key,
                                 const Entity& referent, const Entity* member) {
  const Mount* mount = adapter.mount();
  const Entity* holder = adapter.kivNotifierEntity();
  if (!mount || !mount->isLive() || !holder) return;
  std::vector<const StreamAdapter*> told;
  if (!mount->isServed()) {
    told = writersOf(adapter, id, key, member);
  } else if (isHeldUp(adapter, id, key)) {
    const bool isToldBack = member && goesNoFurther(*holder, id, key);
    if (isToldBack) told.push_back(&adapter);
    // In a tree that a feed fills, a member that a writer made is for that writer to hear of, now
    // or as its wait on the feed's link begins. One that the feed's peer knows, as it came from
    // there or has gone there, waits on that link no more, so it is for this side's host, as no
    // other host hears of the wait.
    const bool isWritersToHear =
        member && StreamAdapter::isFed(*holder) && (isToldBack || !isKnownToFeed(*member));
    if (!isWritersToHear && isLostToLink(referent)) {
      // Only a host that may set the reference can end the wait. A relay that may only read what
      // its feed brings tells it back up, to the feed's side, whose host can.
      if (const StreamAdapter* feed = feedAdapterOf(*holder); feed && feed->refusesLocalWrites()) {
        side_.tellBack(
            omissionToldBack(omissionText(subject(&adapter, id), key.view(),
                                          format("a mount waits for it, %s", lostReferent).view())),
            *holder);
      } else {
        reportLostReferent(adapter, id, key);
      }
    }
  }
  String8 text;
  for (auto writer = told.begin(); writer != told.end(); ++writer) {
    const Mount* its = (*writer)->mount();
    if (!its || !its->isServed() || its->access() != Access::writable) continue;
    const auto isOnItsLink = [&](const StreamAdapter* other) {
      return other->out_ == (*writer)->out_;
    };
    if (std::any_of(told.begin(), writer, isOnItsLink)) continue;
    if (text.empty()) {
      text =
          omissionToldBack(omissionText(subject(&adapter, id), key.view(),
                                        "it refers to an entity that is not mounted on the way"));
    }
    (*writer)->streamDemuxer()->side_.tellOmission(text, holder);
  }
}

std::vector<Error> Demuxer::takeErrors() {
  if (const size_t dropped = std::exchange(errorsDropped_, 0)) {
    errors_.push_back({Error::refusedWrite, format("%zu more writes were refused", dropped)});
  }
  if (const size_t dropped = std::exchange(waitsDropped_, 0)) {
    errors_.push_back(
        {Error::refusedWrite,
         format("%zu more references: a mount waits for each, %s", dropped, lostReferent)});
  }
  return std::exchange(errors_, {});
}

}  // namespace Kiv::NboAttrLog
