// The mount protocol: Link's half that deals with the records addressed to the connection itself.

#include <kiv/log/Link.h>

#include <algorithm>

namespace Kiv::NboAttrLog {
namespace {

constexpr const char* overlapReason = "some of this tree is on the connection already";
constexpr size_t maxPeerTextInError = 1000;

// Climbs from the entity to its ancestors. The loop ends on top, which gives true, or on null,
// which gives false, also for a null entity.
bool isAtOrBelow(const Entity* entity, const Entity& top) {
  while (entity && entity != &top) entity = entity->parent().get();
  return entity;
}

// What a peer says ends up in the host's logs, so it is quoted and cut.
String8 quotePeer(const String8& text) {
  return valueToStrep(text.view().substr(0, maxPeerTextInError));
}

}  // namespace

// Sends nothing. The name is looked up in serve() when the peer asks for it.
void Link::publish(const String8& name, const Ptr<Entity>& root, Access access) {
  if (!isOpen()) throwInternalException("the link is closed");
  if (!root) throwRangeException("null root published as " + valueToStrep(name));
  if (!root->kivHasAttrLogInterface()) {
    throwRangeException(root->fwkType()->fullName() + " cannot be published");
  }
  if (!publications_.emplace(name, Publication{root, access}).second) {
    throwNameInUseException(valueToStrep(name) + " is published already");
  }
}

ValidPtr<Mount> Link::mount(const String8& name, const Ptr<Entity>& replica) {
  if (!isOpen()) throwInternalException("the link is closed");
  // The peer's answer carries this number back. Mounts that the peer asked for are kept apart in
  // served_, so the same number may be in use there.
  const U32 number = ++lastMountNumber_;
  writeRecord(out(), connectionId, RecordId::mountRequest, number, name);
  return mounts_[number] = makePtr<Mount>(number, name, replica);
}

void Link::unmount(const Ptr<Mount>& mount) {
  const auto found = mount ? mounts_.find(mount->number_) : mounts_.end();
  // A mount that has ended is ignored, and so is one of another link, which may bear the same
  // number; hence the comparison of pointers.
  if (found == mounts_.end() || found->second != mount) return;
  sendUnmount(*mount);
  endMount(mounts_, mount->number_, Mount::ended);
}

void Link::sendUnmount(const Mount& mount) {
  writeRecord(out(), connectionId, RecordId::unmount, mount.number_);
  // Until the peer confirms, its answers to the ended mount may still arrive, and this count lets
  // applyControlRecord tolerate them.
  ++unmountsInFlight_;
}

void Link::applyControlRecord(AttributeId id, In& in) {
  // An accepted mount is at hand for one control record only. If that is not the creation of its
  // root, the acceptance lapses.
  const Ptr<Mount> accepted = std::exchange(accepted_, nullptr);
  if (id == RecordId::creation) {
    if (!accepted) {
      // While an unmount is in flight, this may be the root of a mount given up meanwhile, so it
      // is dropped without complaint.
      if (unmountsInFlight_ == 0) throw AttrLogRecordException("no mount awaits a root");
      return;
    }
    try {
      if (accepted->state_ == Mount::requested) adoptRoot(*accepted, in);
    } catch (...) {
      // A root that cannot be adopted costs this mount, not the whole connection.
      abandon(accepted, currentExceptionText());
    }
    return;
  }
  if (id == RecordId::omission) {
    return demuxer_.report(Error::omittedByPeer, quotePeer(in.nextString()));
  }

  // Each request is answered, room or not, so a peer that asks without reading must be stopped.
  const Limits& limits = out()->limits();
  // With a buffer of 1000 and records of up to 200, the link fails once 4804 bytes wait, as 4804 /
  // 4 is 1201.
  if (out()->bytes().size() / 4 > limits.bufferSize + limits.maxRecordSize) {
    return fail("the peer does not read the answers to its requests");
  }
  const U32 number = in.nextU32();
  const auto own = mounts_.find(number);
  const bool isAwaited = own != mounts_.end() && own->second->state_ == Mount::requested;
  switch (id) {
    case RecordId::mountRequest:
      return serve(number, in.nextString());
    case RecordId::unmount:
      endMount(served_, number, Mount::ended);
      // Ending a mount can run reactors, so the link may have been closed by now. An unknown
      // number is confirmed too, or the peer's count would stay up.
      if (isOpen()) writeRecord(out(), connectionId, RecordId::unmounted, number);
      return;
    case RecordId::unmounted:
      if (unmountsInFlight_ == 0) break;
      --unmountsInFlight_;
      return;
    case RecordId::mountAccepted:
      if (!isAwaited) break;
      own->second->access_ = in.nextbool() ? Access::writable : Access::readOnly;
      accepted_ = own->second;
      return;
    case RecordId::mountRefused:
      if (!isAwaited) break;
      return endMount(mounts_, number, Mount::refused,
                      "the peer says " + quotePeer(in.nextString()));
    default:
      throw AttrLogRecordException("the connection takes no such record");
  }
  // Reached by answers that match no request of ours. They are ignored as long as an unmount is
  // unconfirmed.
  if (unmountsInFlight_ == 0) throw AttrLogRecordException("nothing awaits this answer");
}

void Link::serve(U32 number, const String8& name) {
  if (served_.contains(number)) throw AttrLogRecordException("the mount's number is in use");
  const auto published = publications_.find(name);
  if (published == publications_.end()) {
    demuxer_.report(Error::refusedMount, "the peer asked in vain for " + quotePeer(name));
    return refuse(number, "nothing is published under this name");
  }
  const auto& [root, access] = published->second;
  if (overlapsMount(*root)) {
    demuxer_.report(Error::refusedMount, quotePeer(name) + ": " + overlapReason);
    return refuse(number, overlapReason);
  }
  // Entered before it starts, so that a mount that has to wait already counts in overlapsMount()
  // and can be ended by the peer.
  const auto mount = served_[number] = makePtr<Mount>(number, name, root);
  mount->isServed_ = true;
  mount->access_ = access;
  startServing(mount);
}

void Link::startServing(const Ptr<Mount>& mount) {
  // Starting and ending a mount takes time that grows with the tree. The peer pays by reading.
  if (!hasRoom()) {
    mountWaitsForRoom_ = true;
    return waitingMounts_.push_back(mount);
  }
  const bool writable = mount->access_ == Access::writable;
  const Kiv_BitSet flags = writable ? Kiv_BitSet() : AdapterFlag::refusesPeerWrites;
  const Ptr<StreamAdapter> adapter =
      mount->root_->fwkType()->newStreamAdapter(flags, *mount->root_, out(), mount.get());
  const size_t sizeBefore = out()->bytes().size();
  const auto takeBack = [&] {
    // Must come before the remount: releaseMount() would otherwise find the mount syncing and
    // might declare it complete.
    mount->state_ = Mount::requested;
    adapter->doRemountSelf(nullptr);
    // Cuts off all that the attempt wrote, the acceptance included, so the peer sees no trace of
    // it.
    out()->truncate(sizeBefore);
  };
  try {
    bindRoot(*mount, adapter, demuxer_.newEntityId());
    writeRecord(out(), connectionId, RecordId::mountAccepted, mount->number_, writable);
    adapter->syncModeIs(StreamAdapter::SyncMode::syncing);
    adapter->doSerializeOrphan();
  } catch (const EntityIdUnavailableException&) {
    takeBack();
    // The binding just made and undone is no reason to try again.
    if (waitingMounts_.empty() || bindingsAtLastRetry_ + 1 == demuxer_.bindings()) {
      bindingsAtLastRetry_ = demuxer_.bindings();
    }
    waitingMounts_.push_back(mount);
  } catch (const AttrLogRecordException& error) {
    takeBack();
    // Written after takeBack(), whose truncation would remove it.
    refuse(mount->number_, error.text());
    endMount(served_, mount->number_, Mount::refused, error.text());
  }
}

bool Link::mountRetryIsDue() const {
  return !waitingMounts_.empty() &&
         (mountWaitsForRoom_ || bindingsAtLastRetry_ != demuxer_.bindings());
}

void Link::retryWaitingMounts() {
  if (!mountRetryIsDue()) return;
  mountWaitsForRoom_ = false;
  // The list is detached first, because startServing() may put a mount back on it.
  for (const Ptr<Mount>& mount : std::exchange(waitingMounts_, {})) startServing(mount);
}

void Link::refuse(U32 number, const String8& reason) {
  writeRecord(out(), connectionId, RecordId::mountRefused, number, reason);
}

void Link::adoptRoot(Mount& mount, In& creation) {
  const String8 typeName = creation.nextSection(PayloadSection::types)->nextString();
  const KivType* type = KivType::typeNode(typeName);
  if (!type) throwRangeException("the root is of the unknown type " + quotePeer(typeName));
  // The types must be the same: a replica of a derived type is refused too.
  if (mount.root_ && mount.root_->fwkType() != type) {
    throwRangeException("the root is a " + typeName + ", the replica a " +
                        mount.root_->fwkType()->fullName());
  }
  // Becomes the root if the mount has no replica. Otherwise it only carries the state that
  // adoptCreation() takes over at the end.
  const Ptr<Entity> sent = type->newEntity(creation.nextSection(PayloadSection::arguments));
  const EntityId id = creation.nextSection(PayloadSection::entityId)->nextEntityId();
  demuxer_.checkClaim(id, nullptr);
  if (!mount.root_) mount.root_ = sent;
  // This mount is still in the requested state, so the check passes over it. After bindRoot() it
  // would overlap itself.
  if (overlapsMount(*mount.root_)) throwRangeException(overlapReason);

  const Kiv_BitSet flags =
      mount.access_ == Access::writable ? Kiv_BitSet() : AdapterFlag::refusesLocalWrites;
  const Ptr<StreamAdapter> adapter = type->newStreamAdapter(flags, *mount.root_, out(), &mount);
  bindRoot(mount, adapter, id);
  if (mount.root_ != sent) adapter->adoptCreation(*sent);
}

void Link::bindRoot(Mount& mount, const Ptr<StreamAdapter>& adapter, EntityId id) {
  // Comes first because it throws if the id is taken, and the mount's id and state are then
  // unchanged.
  adapter->doEntityIdIs(id);
  mount.rootId_ = id;
  mount.state_ = Mount::syncing;
}

// Gives up one of our own mounts that the peer has accepted.
void Link::abandon(const Ptr<Mount>& mount, const String8& reason) {
  if (!mounts_.contains(mount->number_)) return;
  sendUnmount(*mount);
  endMount(mounts_, mount->number_, Mount::refused, reason);
}

void Link::endMount(Mounts& mounts, U32 number, Mount::State state, const String8& reason) {
  // The extracted node keeps the mount alive to the end of this method, while a nested call for
  // the same number already finds nothing.
  const auto removed = mounts.extract(number);
  if (!removed) return;
  const Ptr<Mount>& mount = removed.mapped();
  std::erase(waitingMounts_, mount);
  // Set before the root's adapter is unbound, so that releaseMount() cannot turn an unfinished
  // mount into a complete one.
  mount->state_ = state;
  mount->reason_ = reason;
  if (state == Mount::refused) {
    demuxer_.report(Error::refusedMount, valueToStrep(mount->name()) + ": " + reason);
  }
  if (const Ptr<StreamAdapter> root = demuxer_.reactor(mount->rootId_);
      root && root->mount() == mount.get()) {
    root->doRemountSelf(nullptr);
  }
}

// An entity has one id on a connection, and so can be part of one mount only.
bool Link::overlapsMount(const Entity& root) const {
  if (StreamAdapter::find(root, out().get())) return true;
  const auto overlaps = [&](const Mounts::value_type& entry) {
    const Mount& other = *entry.second;
    // Such a mount may have no root yet, and the next line dereferences it. adoptRoot() makes the
    // check when the root arrives.
    if (!other.isServed_ && other.state_ == Mount::requested) return false;
    // Looks both ways: the new root may contain the other mount's root or lie within its tree.
    return isAtOrBelow(other.root_.get(), root) || isAtOrBelow(&root, *other.root_);
  };
  return std::ranges::any_of(served_, overlaps) || std::ranges::any_of(mounts_, overlaps);
}

}  // namespace Kiv::NboAttrLog
