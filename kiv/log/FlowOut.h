// What an adapter still owes its peer, as the scheduler sees it. An adapter holds its FlowOut, and
// has one only while something is owed.
//
// The debt is paid in rounds over the attributes. A round takes one pass, or several if the output
// fills up on the way.
#pragma once

#include <kiv/core/PtrInterface.h>
#include <kiv/core/String8.h>

namespace Kiv {

class StreamAdapter;

// What a FlowOut is told of its connection. Nothing reads it: a link has just the one.
struct EntityUriPath {
  EntityUriPath(String8 text = {}) : path(std::move(text)) {}
  String8 path;
};
struct ConnectDesc {
  EntityUriPath local;
  EntityUriPath remote;
};

namespace NboAttrLog {

/// How the state of an entity goes out that has just been announced.
enum class FirstState : U8 {
  none,
  /// Every attribute, and collections between markers: the peer may have the entity from before.
  whole,
  /// What differs from a newly constructed entity, which leaves the peer's own changes alone.
  differences,
};

class FlowOut : public PtrInterface {
 public:
  /// The start id of a FlowOut that owes nothing yet.
  static constexpr AttributeId noAttribute = 0x7fffffff;

  /// The attribute that the pass is at.
  AttributeId attrId() const { return attrId_; }
  void attrIdIs(AttributeId id) { attrId_ = id; }

  /// True while it carries an entity's first state, without which the peer has half an entity.
  bool isFirstState() const { return firstState_ != FirstState::none; }
  /// The same for a first state that leaves nothing out.
  bool isWholeState() const { return firstState_ == FirstState::whole; }

  virtual bool hasDirtyAttributes() const = 0;
  /// True once every collection has gone out, no entry waits and no string is half sent.
  virtual bool hasSynced() const = 0;

  // What a pass tells the scheduler.

  /// The pass stopped for lack of room.
  void passInterrupted() { interrupted_ = true; }
  /// Something refers to an entity that is not on the log yet.
  void waitsForEntity() { waiting_ = true; }
  /// There is work that the present round may already have passed.
  void needsAnotherRound() { anotherRound_ = true; }

 private:
  friend class Demuxer;
  friend class Kiv::StreamAdapter;

  AttributeId attrId_ = 0;
  AttributeId resumeId_ = 0;  ///< Zero between rounds.
  FirstState firstState_ = FirstState::none;
  bool interrupted_ = false;   ///< The latest pass stopped for lack of room.
  bool waiting_ = false;       ///< Something waits for a referent, this round.
  bool anotherRound_ = false;  ///< A round must follow this one.
  bool queued_ = false;        ///< The adapter has asked for its turn; a new id asks again.
  /// It delays a served mount's completion: it is a first state, begun before the mount was
  /// complete, or it owed something when a relay's feed completed. The end of a round ends that.
  bool delaysCompletion_ = false;
  /// The delay began during a round, which may have passed what was owed then: the next round ends
  /// it.
  bool delayAwaitsRound_ = false;
};

}  // namespace NboAttrLog
}  // namespace Kiv
