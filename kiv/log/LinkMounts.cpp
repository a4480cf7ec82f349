// The mount protocol: what the host calls to publish, mount and unmount, the records addressed to
// the connection itself, which answer and end mounts, and the one way in which a mount ends.

#include <kiv/log/Demuxer.h>
#include <kiv/log/Link.h>
#include <kiv/log/LinkBooks.h>
#include <kiv/log/OmissionText.h>

#include <iterator>

namespace Kiv::NboAttrLog {
namespace {

constexpr const char* overlapReason = "some of this tree is on the connection already";
constexpr const char* nothingAwaits = "nothing awaits this answer";
constexpr const char* movedUnderReason =
    "the root was named under a parent in the tree of another mount of this connection";
constexpr size_t maxPeerTextInError = 1000;

// What a peer says ends up in the host's logs, so it is quoted and cut.
String8 quotePeer(const String8& text) {
  return valueToStrep(text.view().substr(0, maxPeerTextInError));
}

// A mount request carries its number and the name in one record.
void checkNameFits(const String8& name, const Limits& limits) {
  const size_t longest = limits.maxRecordSize - 2 * sizeof(U32);
  if (name.size() > longest) {
    throwRangeException(format("the name is longer than the limit of %zu bytes", longest));
  }
}

}  // namespace

void Link::publish(const String8& name, const Ptr<Entity>& root, Access access) {
  if (!isOpen()) throwInternalException("the link is closed");
  if (!root) throwRangeException("null root published as " + valueToStrep(name));
  if (!root->kivHasAttrLogInterface()) {
    throwRangeException(root->fwkType()->fullName() + " cannot be published");
  }
  checkNameFits(name, out()->limits());
  if (const auto found = publications_.find(name); found != publications_.end()) {
    if (!hasLostItsRoot(found->second)) {
      throwNameInUseException(valueToStrep(name) + " is published already");
    }
    withdraw(name);
  }
  publications_.emplace(name, Publication{root, access, StreamAdapter::departures(*root)});
  publishedRoots_[root.get()].isReadOnly |= access == Access::readOnly;
}

void Link::withdraw(const String8& name) {
  const Ptr<Entity> root = publications_.at(name).root;
  publications_.erase(name);
  PublishedRoot& state = publishedRoots_.at(root.get());
  bool isStillPublished = false;
  state.isReadOnly = false;
  for (const auto& [other, publication] : publications_) {
    if (publication.root != root) continue;
    isStillPublished = true;
    state.isReadOnly |= publication.access == Access::readOnly;
  }
  if (isStillPublished) return;
  std::vector<Ptr<Mount>> waiting;
  for (const auto& [number, mount] : books_->served()) {
    if (mount->rootEntity() == root && mount->state() == Mount::requested) waiting.push_back(mount);
  }
  for (const Ptr<Mount>& mount : waiting) {
    endMount(*mount, MountEnd::refusedHere, leftReason(*root));
  }
  publishedRoots_.erase(root.get());
}

bool Link::hasLostItsRoot(const Publication& publication) {
  return StreamAdapter::departures(*publication.root) != publication.departures;
}

bool Link::hasLostItsRoot(const Mount& served) const {
  const auto found = publications_.find(served.name());
  // Only a name whose root has been lost is given up.
  return found == publications_.end() || found->second.root != served.rootEntity() ||
         hasLostItsRoot(found->second) || StreamAdapter::isUnfilledCopy(*served.rootEntity());
}

const char* Link::leftReason(const Entity& root) {
  return StreamAdapter::liesInAReplica(root) ? leftFeedReason : leftTreeReason;
}

// A mount sends only what its root holds, and so grants only that.
bool Link::isPublishedReadOnly(const Entity* entity) const {
  for (; entity; entity = entity->holder().get()) {
    const auto found = publishedRoots_.find(entity);
    if (found != publishedRoots_.end() && found->second.isReadOnly) return true;
  }
  return false;
}

ValidPtr<Mount> Link::mount(const String8& name, const Ptr<Entity>& replica) {
  const Move move(*this);
  if (!isOpen()) throwInternalException("the link is closed");
  checkNameFits(name, out()->limits());
  LinkBooks::OwnMount& own = books_->request(name, replica);
  writeRecord(out(), connectionId, RecordId::mountRequest, own.mount->number(), name);
  // A replica that cannot be mounted is refused as the root arrives. One that is a copy that
  // nothing fills stays one until the peer's root arrives for it.
  if (replica && replica->kivHasAttrLogInterface()) {
    own.standIn = StreamAdapter::create({}, *replica, out(), own.mount.get());
  }
  return own.mount;
}

void Link::unmount(const Ptr<Mount>& mount) {
  if (!mount || mount->isServed() || !books_->holds(*mount)) {
    // One that has ended, here or elsewhere, has nothing left to stop.
    if (mount && (mount->isLive() || mount->state() == Mount::requested)) {
      throwRangeException(valueToStrep(mount->name()) + " is not a mount of this link");
    }
    return;
  }
  endMount(*mount, MountEnd::hostUnmounts);
}

void Link::applyControlRecord(AttributeId id, In& in) {
  const Ptr<Mount> accepted = books_->takeAccepted();
  const bool comesUnmounted = books_->takeAcceptedUnmounted();
  if (accepted && id != RecordId::creation) {
    rootWasNotSent(*accepted, "the peer accepted the mount, and then sent no root");
  }
  // Each request is answered, room or not, so a peer that asks without reading must be stopped.
  const Limits& limits = out()->limits();
  if (id != RecordId::omission && id != RecordId::creation &&
      out()->bytes().size() / 4 > limits.bufferSize + limits.maxRecordSize) {
    return fail("the peer does not read the answers to its requests");
  }
  switch (id) {
    case RecordId::mountRequest:
      return mountRequested(in);
    case RecordId::mountAccepted:
      return mountAccepted(in);
    case RecordId::mountRefused:
      return mountRefused(in);
    case RecordId::unmount:
      return unmountRequested(in);
    case RecordId::unmounted:
      return unmountAnswered(in);
    case RecordId::omission:
      return omissionArrived(in, nullptr);
    case RecordId::mountEnded:
      return mountEndedByPeer(in);
    case RecordId::creation:
      if (!accepted && !comesUnmounted) throw AttrLogRecordException("no mount awaits a root");
      return applyCreation(accepted, in);
    default:
      throw AttrLogRecordException("the connection takes no such record");
  }
}

// The peer's number for the mount, and the name that it asks for.
void Link::mountRequested(In& in) {
  const ServedMountNumber number(in.nextU32());
  serve(number, in.nextString());
}

// Our number, and whether the publisher grants writes. The creation record follows.
void Link::mountAccepted(In& in) {
  const OwnMountNumber number(in.nextU32());
  Mount* mount = books_->awaited(number);
  if (!mount) {
    unexpectedAnswer(number);
    books_->acceptUnmounted();
    return;
  }
  books_->accept(*mount, in.nextbool() ? Access::writable : Access::readOnly);
}

// Our number, the reason, and whether the root has left a replica.
void Link::mountRefused(In& in) {
  const OwnMountNumber number(in.nextU32());
  if (!books_->awaited(number)) return unexpectedAnswer(number);
  peerEnded(number, MountEnd::peerRefuses, in);
}

// The peer's number of a mount that it no longer wants.
void Link::unmountRequested(In& in) {
  const U32 number = in.nextU32();
  if (const auto found = books_->served().find(ServedMountNumber(number));
      found != books_->served().end()) {
    endMount(*Ptr<Mount>(found->second), MountEnd::peerUnmounts);
  }
  if (isOpen()) writeRecord(out(), connectionId, RecordId::unmounted, number);
}

// Our number of a mount that we unmounted: the peer sends nothing more for it.
void Link::unmountAnswered(In& in) {
  const Move move(*this);
  if (!books_->unmountAnswered(OwnMountNumber(in.nextU32()))) {
    throw AttrLogRecordException(nothingAwaits);
  }
}

// The text of a change that the peer could not send.
// One that names an entity of the link is told in this side's words, as its host and the other
// peers know the entity.
void Link::omissionArrived(In& in, const Entity* about) {
  String8 text(in.nextString().view().substr(0, maxPeerTextInError));
  if (about) text = omissionNaming(text.view(), valueToStrep(about->briefName()).view());
  demuxer_->report(Error::omittedByPeer, quotePeer(text));
  omissionReported(text, about);
}

// Our number, the reason, and whether the root has left a replica.
void Link::mountEndedByPeer(In& in) {
  const OwnMountNumber number(in.nextU32());
  if (const auto found = books_->own().find(number);
      found != books_->own().end() && found->second.mount->isLive()) {
    return peerEnded(number, MountEnd::peerEnds, in);
  }
  LinkBooks::Unmounted* left = books_->unmountInFlight(number);
  // The peer ends a mount once: a second end of one that we unmounted awaits nothing.
  if (!left || std::exchange(left->endIsHeard, true)) throw AttrLogRecordException(nothingAwaits);
  Mount& mount = *left->mount;
  endMount(mount, MountEnd::peerEndsUnmounted, readEnd(mount, in));
}

// Until it hears of an unmount, the peer may answer the mount that we no longer await, and no
// other.
void Link::unexpectedAnswer(OwnMountNumber number) const {
  if (!books_->unmountInFlight(number)) throw AttrLogRecordException(nothingAwaits);
}

void Link::peerEnded(OwnMountNumber number, MountEnd event, In& in) {
  const Ptr<Mount> mount = books_->own().at(number).mount;
  endMount(*mount, event, readEnd(*mount, in));
}

String8 Link::readEnd(const Mount& mount, In& in) {
  String8 reason = "the peer says " + quotePeer(in.nextString());
  // A record without the flag says no. With it, the replica is a copy that nothing fills, as a
  // member is that leaves a replica, and the mounts served of it end, or are refused, so.
  if (in.unread() > 0 && in.nextbool() && mount.rootEntity()) {
    StreamAdapter::leftAReplica(*mount.rootEntity());
  }
  return reason;
}

// The creation follows *mount accepted* at once. Without it the mount never starts: it is refused,
// as a mount whose root cannot be built is, and what it was to feed has no feed.
void Link::rootWasNotSent(Mount& mount, const String8& reason) {
  endMount(mount, MountEnd::refusedHere, reason);
}

// Null `accepted` for the root of a mount that we unmounted, which is dropped.
void Link::applyCreation(const Ptr<Mount>& accepted, In& in) {
  const Move move(*this);
  if (!accepted) return;
  try {
    if (accepted->state() == Mount::requested) adoptRoot(*accepted, in);
  } catch (...) {
    endMount(*accepted, MountEnd::refusedHere, currentExceptionText());
  }
}

void Link::serve(ServedMountNumber number, const String8& name) {
  const Move move(*this);
  if (books_->served().contains(number)) {
    throw AttrLogRecordException("the mount's number is in use");
  }
  const auto published = publications_.find(name);
  if (published == publications_.end()) {
    demuxer_->report(Error::refusedMount, "the peer asked in vain for " + quotePeer(name));
    return refuse(number, "nothing is published under this name");
  }
  const auto& [root, access, departures] = published->second;
  if (overlapsMount(*root)) {
    demuxer_->report(Error::refusedMount, quotePeer(name) + ": " + overlapReason);
    return refuse(number, overlapReason);
  }
  const Ptr<Mount> mount = books_->serve(number, name, root, access);
  trees_.insert(*root);
  // Starting and ending a mount takes time that grows with the tree, even if little is written. So
  // a root is started once between two calls of output() at most, and only if the peer has been
  // reading.
  PublishedRoot& state = publishedRoots_.at(root.get());
  state.lastMount = number;
  hasRoom() && state.startedAtOutput != outputCalls_ ? startServing(mount) : enqueueMount(*mount);
}

// It is the root that is queued, or a peer that mounts and unmounts it could fill the queue.
void Link::enqueueMount(const Mount& mount) {
  const Entity* root = mount.rootEntity().get();
  if (!std::exchange(publishedRoots_.at(root).isQueued, true)) demuxer_->enqueueRoot(root);
}

void Link::takeTurn(const Entity* root) {
  const auto published = publishedRoots_.find(root);
  if (published == publishedRoots_.end()) return;  // Withdrawn while it waited.
  PublishedRoot& state = published->second;
  state.isQueued = false;
  const auto found = books_->served().find(state.lastMount);
  if (found == books_->served().end()) return;
  const Ptr<Mount> mount = found->second;
  if (mount->rootEntity() == root && mount->state() == Mount::requested &&
      !mount->awaited().referent) {
    startServing(mount);
  }
}

void Link::startServing(const Ptr<Mount>& mount) {
  const Move move(*this);
  if (hasLostItsRoot(*mount)) {
    return endMount(*mount, MountEnd::refusedHere, leftReason(*mount->rootEntity()));
  }
  // Where the root lies may have changed while it waited, as the host named another parent.
  trees_.moved(*mount->rootEntity());
  if (trees_.overlapsAnother(*mount->rootEntity())) {
    return endMount(*mount, MountEnd::refusedHere, overlapReason);
  }
  followFeeds(*mount);
  const Ptr<StreamAdapter> adapter = newRootAdapter(*mount);
  if (books_->await(*mount, adapter->missingArgument())) return;

  publishedRoots_.at(mount->rootEntity().get()).startedAtOutput = outputCalls_;
  const size_t sizeBefore = out()->bytes().size();
  try {
    bindRoot(*mount, *adapter, demuxer_->newEntityId());
    writeRecord(out(), connectionId, RecordId::mountAccepted, mount->number(),
                mount->access() == Access::writable);
    adapter->syncModeIs(StreamAdapter::SyncMode::syncing);
    adapter->doSerializeOrphan();
  } catch (const AttrLogRecordException& error) {
    out()->truncate(sizeBefore);
    endMount(*mount, MountEnd::refusedHere, error.text());
  }
}

void Link::wakeMountsAwaiting(const Entity* referent) {
  for (const Ptr<Mount>& mount : books_->wakeAwaiting(referent)) enqueueMount(*mount);
}

void Link::refuse(ServedMountNumber number, const String8& reason) {
  writeRecord(out(), connectionId, RecordId::mountRefused, number.wire(), reason, false);
}

void Link::adoptRoot(Mount& mount, In& creation) {
  const String8 typeName = creation.nextSection(PayloadSection::types)->nextString();
  const KivType* type = KivType::typeNode(typeName);
  if (!type) throwRangeException("the root is of the unknown type " + quotePeer(typeName));
  if (mount.rootEntity() && mount.rootEntity()->fwkType() != type) {
    throwRangeException("the root is a " + typeName + ", the replica a " +
                        mount.rootEntity()->fwkType()->fullName());
  }
  const Ptr<In> arguments = creation.nextSection(PayloadSection::arguments);
  const Ptr<Entity> sent = type->newEntity(arguments, {}, 0, &mount);
  if (arguments->takeNamedNothing()) {
    demuxer_->reportReferenceToNothing();
  }
  const EntityId id = creation.nextSection(PayloadSection::entityId)->nextEntityId();
  demuxer_->checkClaim(id, nullptr);
  books_->rootIs(mount, sent);
  if (overlapsMount(*mount.rootEntity())) throwRangeException(overlapReason);
  // Each feed would pass the other's changes on, and they would come round for ever.
  if (mount.rootEntity() != sent && StreamAdapter::isFed(*mount.rootEntity())) {
    throwRangeException("another mount feeds this replica; unmount it, or close its link, first");
  }

  books_->standInGoes(mount);
  StreamAdapter::isReplicaRootIs(*mount.rootEntity());
  const Ptr<StreamAdapter> adapter = newRootAdapter(mount);
  bindRoot(mount, *adapter, id);
  trees_.insert(*mount.rootEntity());
  if (mount.rootEntity() == sent) return;
  adapter->adoptCreation(*sent);
  feedChanged(mount, true);
}

Ptr<StreamAdapter> Link::newRootAdapter(Mount& mount) {
  books_->outIs(mount, out().get());
  return StreamAdapter::create(mount.refusals(), *mount.rootEntity(), out(), &mount);
}

void Link::bindRoot(Mount& mount, StreamAdapter& adapter, EntityId id) {
  adapter.doEntityIdIs(id);
  keptOmissions_.insert(mount);
  books_->bind(mount, id, *this);
}

void Link::rootLeaves(Mount& mount, const String8& reason) {
  endMount(mount, MountEnd::rootLeaves, reason);
}

void Link::syncedArrived(Mount& own) { books_->tryComplete(own); }

void Link::completed(Mount& mount) {
  const Move move(*this);
  books_->completed(mount);
  if (!mount.isServed()) {
    feedCompleted(mount);
  } else {
    tellOmissionsKept(mount);
    if (StreamAdapter* root = demuxer_->adapterOf(mount.rootId())) root->sendSynced();
  }
}

namespace {

// What becomes of the root's adapter as its mount ends.
enum class RootAdapter : U8 {
  leaves,     ///< It leaves the link with the mount.
  hasLeft,    ///< It has left already: the mount is off the books, an unmount in flight.
  isLeaving,  ///< It leaves the link of its own accord.
  goes,       ///< The demuxer takes it, as the link closes.
};
// What the host hears of the end.
enum class Heard : U8 {
  nothing,
  /// That a reference that waited in the mount was dropped, if one was: a write that the host
  /// made, and refused.
  droppedReference,
  why,               ///< The mount's name and the reason.
  whyBeforeItHeard,  ///< The same, and that the peer sent it before it heard of the unmount.
};

// What each event does to the mount that it ends: the one table of ends, which Link::endMount()
// follows. The peer is told of a mount of ours by *unmount*, which carries no reason, and of a
// served one by the record that the event chooses: *mount refused* for refusedHere, and else
// *mount ended*, whatever state the mount had reached. The onward mounts that a mount of ours fed
// on other links end if it was live, and those that waited for it to fill a replica complete, or
// end if the replica is a copy that nothing fills. Each row names its event, in the order of
// MountEnd.
struct EndSteps {
  MountEnd event;
  Mount::State state;
  bool tellsPeer;
  RootAdapter root;
  bool tellsOnward;
  Heard heard;
};

using enum MountEnd;
using enum RootAdapter;
using enum Heard;

constexpr EndSteps endSteps[] = {
    // {event, state, tells the peer, the root's adapter, tells the onward mounts, the host hears}
    {hostUnmounts, Mount::ended, true, leaves, true, droppedReference},
    {peerUnmounts, Mount::ended, false, leaves, true, nothing},
    {peerEnds, Mount::ended, false, leaves, true, why},
    {peerRefuses, Mount::refused, false, leaves, true, why},
    {peerEndsUnmounted, Mount::ended, false, hasLeft, false, whyBeforeItHeard},
    {endedHere, Mount::ended, true, leaves, true, why},
    {refusedHere, Mount::refused, true, leaves, true, why},
    {rootLeaves, Mount::ended, true, isLeaving, true, why},
    {linkEnds, Mount::ended, false, goes, true, nothing},
};

constexpr bool hasARowForEachEvent() {
  for (size_t row = 0; row < std::size(endSteps); ++row) {
    if (endSteps[row].event != MountEnd(row)) return false;
  }
  return std::size(endSteps) == size_t(linkEnds) + 1;
}
static_assert(hasARowForEachEvent(), "each event has its row, in the order of MountEnd");

}  // namespace

void Link::endMount(Mount& mount, MountEnd event, const String8& reason) {
  const Move move(*this);
  const EndSteps& steps = endSteps[size_t(event)];
  const bool findsItUnmounted = steps.root == RootAdapter::hasLeft;
  // Any other end of a mount that has ended comes too late, and changes nothing.
  if (books_->holds(mount) == findsItUnmounted) return;
  const Ptr<Mount> alive = &mount;
  const U64 droppedBefore = demuxer_->references().droppedUnsent();
  if (steps.tellsPeer) tellEnd(mount, event, reason);
  if (steps.tellsOnward && !mount.isServed() && mount.isLive()) feedChanged(mount, false);
  if (!findsItUnmounted) {
    if (mount.isServed() || mount.isLive()) trees_.erase(*mount.rootEntity());
    keptOmissions_.erase(mount);
  }
  const bool wasAskedFor = books_->end(mount, steps.state, reason);
  if (steps.heard == Heard::why || steps.heard == Heard::whyBeforeItHeard) {
    demuxer_->report(
        steps.state == Mount::refused ? Error::refusedMount : Error::endedMount,
        valueToStrep(mount.name()) + ": " + reason +
            (steps.heard == Heard::whyBeforeItHeard ? ", before it heard of the unmount" : ""));
  }
  if (steps.tellsOnward && wasAskedFor) feedCompleted(mount);
  if (steps.root == RootAdapter::leaves) {
    if (const Ptr<StreamAdapter> root = demuxer_->adapterOf(mount.rootId());
        root && root->mount() == &mount) {
      root->moveTo(nullptr);
    }
  }
  if (steps.heard == Heard::droppedReference &&
      demuxer_->references().droppedUnsent() != droppedBefore) {
    demuxer_->report(Error::refusedWrite,
                     valueToStrep(mount.name()) + " was unmounted while a reference waits");
  }
}

void Link::tellEnd(Mount& mount, MountEnd event, const String8& reason) {
  if (!mount.isServed()) {
    writeRecord(out(), connectionId, RecordId::unmount, mount.number());
    books_->unmounting(mount);
    return;
  }
  // The event says what the peer has heard: a mount refused here has not been accepted there,
  // whatever state it has reached here. The flag tells the peer that its replica is then a copy
  // that nothing fills, which it is to know without reading the reason.
  const AttributeId record =
      event == MountEnd::refusedHere ? RecordId::mountRefused : RecordId::mountEnded;
  writeRecord(out(), connectionId, record, mount.number(), reason, hasLostItsRoot(mount));
}

// An entity has one id on a link, and so can be part of one mount only.
bool Link::overlapsMount(const Entity& root) const {
  return StreamAdapter::find(root, out().get()) || trees_.overlaps(root);
}

void Link::rootsMoved(const std::vector<Ptr<const Entity>>& roots) {
  const Move move(*this);
  std::vector<Ptr<Mount>> moved;
  for (const Ptr<const Entity>& root : roots) {
    StreamAdapter* adapter = StreamAdapter::find(*root, out().get());
    Mount* mount = adapter ? adapter->mount() : nullptr;
    if (!mount || !mount->isLive() || mount->rootEntity() != root) continue;
    trees_.moved(*root);
    moved.emplace_back(mount);
  }
  // Only once every root lies where it is kept can one be found below another.
  for (const Ptr<Mount>& mount : moved) {
    if (!mount->isLive()) continue;
    if (trees_.liesBelowAnother(*mount->rootEntity())) {
      endMount(*mount, MountEnd::endedHere, movedUnderReason);
      continue;
    }
    books_->moved(*mount, keptOmissions_);
  }
}

}  // namespace Kiv::NboAttrLog
