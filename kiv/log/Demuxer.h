// The entities of one link: which adapter has which id, whose turn it is to send what it
// owes, the references and answers of its places, and the errors that the host has yet to hear. A
// link owns it; it holds the adapters.
#pragma once

#include <kiv/core/ScopedValue.h>
#include <kiv/log/AdapterTable.h>
#include <kiv/log/Answers.h>
#include <kiv/log/Error.h>
#include <kiv/log/In.h>
#include <kiv/log/LinkSide.h>
#include <kiv/log/ReferenceTable.h>
#include <kiv/log/StreamAdapter.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Kiv::NboAttrLog {

class Link;
class Mount;

class Demuxer final : public Resolver {
 public:
  /// `side` is the link's, the one way in which the demuxer, and what it holds, reach the link.
  Demuxer(LinkSide& side, const Limits& limits, String8 peerName);
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;
  ~Demuxer() { close(); }

  LinkSide& side() const { return side_; }
  const Ptr<Out>& out() const { return out_; }
  const Ptr<In>& in() const { return in_; }
  bool isOpen() const { return out_->demuxer(); }
  /// Takes every entity off the link.
  void close();

  EntityId newEntityId() { return EntityId::local(++lastNumber_); }
  StreamAdapter* adapterOf(EntityId id) const { return adapters_.find(id); }
  Entity* entityOf(EntityId id) const override {
    const StreamAdapter* adapter = adapterOf(id);
    return adapter ? adapter->kivNotifierEntity() : nullptr;
  }
  void adapterIs(EntityId id, StreamAdapter& adapter);
  /// Takes the adapter out of the table, under the name that the model's operations know it by.
  Ptr<StreamAdapter> reactorDel(EntityId id);
  /// Raises AttrLogEntityException unless the peer may give `entity`, or if that is null a new
  /// entity, this id.
  void checkClaim(EntityId id, const Entity* entity) const;
  /// True if the entity is on the link under another id: the peer has deleted the one we know, and
  /// made a new one in its place.
  bool checkEphemeralEntityDeletion(const Entity& entity, EntityId id) const;
  std::vector<Ptr<StreamAdapter>> adapters() const { return adapters_.all(); }
  /// An entity has one at most, which goes when it leaves the link.
  FlowIn* flowIn(EntityId id) const {
    const auto found = flowIns_.find(id);
    return found == flowIns_.end() ? nullptr : found->second.get();
  }
  void flowInIs(EntityId id, std::unique_ptr<FlowIn> flowIn) { flowIns_[id] = std::move(flowIn); }
  std::unique_ptr<FlowIn> flowInDel(EntityId id);
  bool hasFlowIns() const { return !flowIns_.empty(); }
  ReferenceTable& references() { return references_; }
  const ReferenceTable& references() const { return references_; }
  Answers& answers() { return answers_; }
  const Answers& answers() const { return answers_; }
  /// True if the reference at that place waits on this link.
  bool waits(const ReferenceTable::Place& place) const {
    const auto found = references_.all().find(place);
    return found != references_.all().end() && !adapterOf(found->second.sentAs);
  }

  /// True if runFlowOuts() would have something to do, given room.
  bool hasFlowOutWork() const { return !ready_.empty() || !arrivedReferents_.empty(); }
  /// Gives the adapters and the mounts that wait their turns, in the order of their asking, until
  /// nothing is owed or the output is full.
  void runFlowOuts();
  void enqueueRoot(const Entity* published) { ready_.push_back({.root = published}); }
  /// True while a member goes out ahead of its turn; sendingAhead() says so for as long as it
  /// lives.
  bool isSendingAhead() const { return isSendingAhead_; }
  [[nodiscard]] ScopedValue<bool> sendingAhead() { return {isSendingAhead_, true}; }

  /// How many enumeration numbers without a name were received and applied.
  U64 unknownEnums() const { return unknownEnums_; }
  void unknownEnumsInc(U64 count) override { unknownEnums_ += count; }

  void report(Error::Kind kind, const String8& text);
  /// Reports record `id` to `adapter`, on `entity`, from a peer that may only read it.
  void reportPeerOnlyReads(const StreamAdapter& adapter, const Entity& entity, AttributeId id);
  /// Reports the exception being handled. `adapter` may be null.
  void reportCurrentException(Error::Kind kind, const StreamAdapter* adapter, AttributeId id);
  /// The same for a change that could not be written, which the peer is told of too. `key` is the
  /// entry's key in its textual form, or empty for an attribute without keys.
  void reportOmission(const StreamAdapter& adapter, AttributeId id, const String8& key = {});
  /// Where an omission about the entity of `adapter` goes: to that entity, which the peer then
  /// names in its own words and finds the trees of by its mount, or, where it has no id on the
  /// link, to the connection, and the peer goes by the words of its path.
  static EntityId omissionAddress(const StreamAdapter* adapter) {
    return adapter && adapter->entityId().namesEntity() ? adapter->entityId() : connectionId;
  }
  /// A reference that names nothing on this link, which a record of the publisher's is read with as
  /// null.
  void reportReferenceToNothing();
  /// A writing peer's record whose reference names nothing here, and which is refused: the host
  /// hears it, and the peer that this write went no further.
  void refuseReferenceToNothing(const StreamAdapter& adapter, AttributeId id, const String8& key);
  /// The publisher's answer to a write of this side's names what this side has deleted since, and
  /// changes nothing.
  void reportAnswerToNothing(const StreamAdapter& adapter, AttributeId id, const String8& key);
  /// The peer's value has replaced a reference of `adapter`'s, at attribute `id` and `key`, that
  /// waited and never went out.
  void reportReplacedReference(const StreamAdapter& adapter, AttributeId id, const String8& key);
  /// A reference of `adapter`'s, at attribute `id` and `key`, begins to wait on this link for its
  /// referent. On a link that a feed fills, it reaches the owner no further, and the writing peers
  /// that may have set it hear so, whenever the wait begins. A member that waits here, `member`,
  /// whose fixed argument waits, also holds up the mount of its tree by a peer that may still hold
  /// it from an earlier link; that peer hears too, as its mount begins to wait, if it may write
  /// there: only the peer of a served, writable mount is told. A served mount that waits for
  /// `referent` where nothing can bring that onto the link is told to this side's host, which can
  /// set the reference anew, or delete a member of its own tree.
  void tellReferenceWaits(const StreamAdapter& adapter, AttributeId id, const String8& key,
                          const Entity& referent, const Entity* member);
  /// The owner's answer to the peer's write at the place waits for `referent`: if nothing can
  /// bring that onto the link, only the owner's host can end the wait, and hears of it.
  void reportLostAnswer(const StreamAdapter& adapter, AttributeId id, const String8& key,
                        const Entity& referent);
  bool hasErrors() const { return !errors_.empty(); }
  std::vector<Error> takeErrors();

 private:
  friend class Kiv::StreamAdapter;

  /// Whose turn it is. An adapter stands by its id, so that the queue keeps none that has left.
  struct Turn {
    EntityId adapter = {};
    const Entity* root = nullptr;  ///< In its place: a published root whose mount has yet to start.
    /// An adapter that the host took out of the table, and that still sends, is held instead.
    Ptr<StreamAdapter> outOfTable = nullptr;
  };
  Turn turnOf(StreamAdapter& adapter) const;

  /// True if `adapter`'s mount, served and syncing, waits for the reference at that place.
  static bool isHeldUp(const StreamAdapter& adapter, AttributeId id, const String8& key) {
    const Mount* mount = adapter.mount();
    return mount && mount->isServed() && mount->state() == Mount::syncing &&
           adapter.streamDemuxer()->waits({adapter.entityId(), id, key});
  }
  /// True if the reference at that place of `holder`'s waits on the link of a live mount that feeds
  /// it, and so goes no further towards the owner.
  static bool goesNoFurther(const Entity& holder, AttributeId id, const String8& key);
  /// True if the feed's peer knows the member: it came from upstream, or has gone there whole.
  static bool isKnownToFeed(const Entity& member);
  /// The entity's adapter on the link of a live mount of ours that feeds it, or null.
  static const StreamAdapter* feedAdapterOf(const Entity& entity);
  /// True if nothing can bring `referent` onto this link: it, or the top of what holds it, was
  /// deleted from its tree, is on no link, and is not published on this one.
  bool isLostToLink(const Entity& referent) const;
  /// A served mount waits for the referent of `adapter`'s reference, at attribute `id` and `key`,
  /// which nothing can bring onto the link: this side's host hears so. Beyond the errors that
  /// the link keeps for it, the wait is only counted, apart from refused writes.
  void reportLostReferent(const StreamAdapter& adapter, AttributeId id, const String8& key);
  /// The adapters, on other links, of the peers that may have made the change of `adapter`'s, a
  /// feed's, which waits at attribute `id` and `key`.
  static std::vector<const StreamAdapter*> writersOf(const StreamAdapter& adapter, AttributeId id,
                                                     const String8& key, const Entity* member);

  /// The entity is on other links too, and has this id on this one.
  void shareEntity(const Entity& entity, EntityId id) { sharedEntities_[&entity] = id; }
  void unshareEntity(const Entity* entity) { sharedEntities_.erase(entity); }
  StreamAdapter* sharedEntityAdapter(const Entity& entity) const {
    const auto found = sharedEntities_.find(&entity);
    StreamAdapter* adapter = found == sharedEntities_.end() ? nullptr : adapterOf(found->second);
    // A weak adapter may have outlived its entity, and the address may be another's by now.
    return adapter && adapter->kivNotifierEntity() == &entity ? adapter : nullptr;
  }
  void enqueue(StreamAdapter& adapter);
  /// For a round that lacks room, or a first state that waits for a pass: during a turn it goes to
  /// the front, after what the turn has put there already, and otherwise to the back.
  void postpone(StreamAdapter& adapter);
  void wakeReferences();
  void runPass(StreamAdapter& adapter);
  void endRound(StreamAdapter& adapter);

  LinkSide& side_;
  Ptr<Out> out_;
  Ptr<In> in_;
  AdapterTable adapters_;
  /// The adapters of the entities that are on other links too, so that finding one does not take a
  /// walk past those of every other peer.
  std::unordered_map<const Entity*, EntityId> sharedEntities_;
  /// The strings that are arriving in pieces, by the entity that they are for.
  std::map<EntityId, std::unique_ptr<FlowIn>> flowIns_;
  U64 lastNumber_ = 0;  ///< Of the latest id that this side gave.
  /// The queue: whoever waits for room, first come, first served, but for what postpone() puts back
  /// at the front during a turn.
  std::deque<Turn> ready_;
  /// How many rounds the present turn has put back at the front. Empty between turns.
  std::optional<int> postponedInTurn_;
  bool isSendingAhead_ = false;
  ReferenceTable references_;
  Answers answers_;
  /// A referent whose references have yet to be woken, and what they hold up of its mount.
  struct ArrivedReferent {
    EntityId id;
    std::shared_ptr<CompletionDelay> delay;
  };
  std::vector<ArrivedReferent> arrivedReferents_;
  U64 unknownEnums_ = 0;
  std::vector<Error> errors_;  ///< Those that the host has yet to hear.
  size_t errorsDropped_ = 0;   ///< Refused writes beyond what errors_ keeps.
  size_t waitsDropped_ = 0;    ///< The same for the waits that reportLostReferent() tells.
};

}  // namespace Kiv::NboAttrLog
