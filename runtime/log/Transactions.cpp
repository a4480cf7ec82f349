// Markers. A begin marker marks everything that a collection holds, each record that follows
// unmarks its entry, and the end marker deletes what is still marked: what the peer no longer has.

#include <kiv/log/Demuxer.h>
#include <runtime/log/StateAdapter.h>

namespace Runtime {
namespace {

// Only some types count a walk, each in its own way. A scalar is not walked.
void countWalk(const Entity& owner, const Attribute& attribute) {
  if (!attribute.isKeyed() && attribute.kind != Kind::child) return;
  unsigned lookups = EntityDescriptor::of(owner).table().options.lookupsPerMarkerWalk;
  if (lookups && attribute.kind == Kind::child && attribute.owned(owner, nullptr)) ++lookups;
  for (; lookups; --lookups) owner.countLookup();
}

}  // namespace

void StateAdapter::handleAttrTransaction(AttributeId id, AttrTransactionType type, unsigned) {
  if (!isOnLog()) return;
  refuseIfPeerOnlyReads();
  const Attribute* attribute = id > 0 ? recordAttribute(id) : nullptr;
  if (!attribute) {
    // A constant, a function or a fixed parameter holds nothing that a marker could mark.
    if (id > 0 && this->type().attribute(id)) return;
    throw Kiv::AttrLogRecordException(
        entityType()->fullName() +
        Kiv::format(" has no attribute %d that a marker could name", id));
  }
  transact(*attribute, type);
}

void StateAdapter::transact(const Attribute& attribute, AttrTransactionType type) {
  const Kiv::KeepAlive adapterAlive(*this);
  const Kiv::KeepAlive entityAlive(entity());
  countWalk(entity(), attribute);
  if (type == AttrTransactionType::end && attribute.isKeyed()) return sweep(attribute);
  // A string half received outlives a begin, which only opens a window on the collection: its
  // last piece still arrives, and unmarks its entry.
  if (type == AttrTransactionType::begin) {
    if (attribute.kind != Kind::scalar) mark(attribute);
    return;
  }
  takePartialText(attribute, nullptr);
}

// A member's mark is on its adapter, so it is this link's alone. A value has only its entry.
void StateAdapter::mark(const Attribute& attribute) {
  attribute.forEach(entity(), [&](PtrInterface& entry) {
    if (!attribute.ownsEntities()) return entry.kivMarkedForDeletionIs(true);
    if (StateAdapter* adapter = adapterOf(static_cast<Entity&>(entry))) {
      adapter->flagIs(AdapterFlag::marked, true);
    }
  });
}

// The stale entries are chosen before any is deleted. A reactor that answers each deletion with a
// new entry would otherwise keep the sweep going for ever.
void StateAdapter::sweep(const Attribute& attribute) {
  const auto isStale = [&](const PtrInterface& entry) {
    if (!attribute.ownsEntities()) return entry.kivMarkedForDeletion();
    const StateAdapter* adapter = adapterOf(static_cast<const Entity&>(entry));
    return !adapter || adapter->flags().any(AdapterFlag::marked);
  };
  std::vector<Ptr<PtrInterface>> stale;
  attribute.forEach(entity(), [&](PtrInterface& entry) {
    if (isStale(entry)) stale.emplace_back(&entry);
  });

  if (stale.empty()) return;
  countWalk(entity(), attribute);
  // Whatever input is being applied, a received sync mode or one that the host gave the flag for,
  // the first deletion uses it up, as a first writer would; each deletion has the scope of a change
  // of its own. What a reactor does in answer to one must not go unheard.
  endApplyingInput();
  const Kiv::ScopedFlag heard(flags_, AdapterFlag::quiet, false);
  for (Ptr<PtrInterface>& chosen : stale) {
    const Ptr<PtrInterface> entry = std::move(chosen);
    const void* key = attribute.collection->entries.key(*entry);
    if (isOnLog() && entry == attribute.find(&entity(), key)) removeAndGoOn(attribute, key);
  }
}

void StateAdapter::readSyncMode(const Input& input) {
  refuseIfPeerOnlyReads();
  const SyncMode mode = SyncModeInstance(input.in.nextU32());
  if (input.answerOnly()) {
    StreamAdapter::syncModeIs(mode);  // Answered, it applies no markers, whatever the flags.
  } else {
    // Applied, a sync mode is a change with no echo: the handlers are quiet meanwhile, and it
    // gives each collection a begin or end marker, which only a received one does.
    const InputScope change(nboAttrLogOut(), *this, flags_, nullptr);
    const Kiv::ScopedFlag quiet(flags_, AdapterFlag::quiet);
    syncModeIs(mode);
  }
  syncModeReceived();
}

void StateAdapter::syncModeIs(SyncMode mode) {
  StreamAdapter::syncModeIs(mode);
  transactOnAll();
}

void StateAdapter::transactOnAll() {
  if (!isApplyingInput()) return;
  const auto marker =
      syncMode() == SyncMode::syncing ? AttrTransactionType::begin : AttrTransactionType::end;
  for (const Attribute* attribute : type().mutableAttributes()) {
    if (!isOnLog()) return;
    if (attribute->kind != Kind::scalar) transact(*attribute, marker);
  }
}

}  // namespace Runtime
