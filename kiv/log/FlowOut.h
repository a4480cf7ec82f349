// What an adapter still owes its peer, as the scheduler sees it. An adapter holds its FlowOut, and
// has one only while something is owed.
//
// The debt is paid in rounds over the attributes. A round takes one pass, or several if the output
// fills up on the way.
#pragma once

#include <kiv/core/PtrInterface.h>
#include <kiv/core/String8.h>
#include <kiv/log/Mount.h>

#include <optional>
#include <utility>

namespace Kiv {

class StreamAdapter;

// What a FlowOut is told of its link. Nothing reads it: a link has just the one.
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

/// The round is the FlowOut's own, and moves only through its transitions:
///
///   state      what stands for it                   entered by            left by
///   between    no resume id, not queued             the FlowOut's making  askForTurn()
///   queued     asked for a turn                     askForTurn()          leaveQueue()
///   in a pass  beginPass() has run                  beginPass()           endPass()
///   stopped    a resume id: a pass ran out of room  endPass(), false      beginPass(), resuming
///   ended      endPass() returned true              endPass(), true       the demuxer's endRound()
///
/// A round that begins forgets what the last one found: that it waited for a referent, that
/// another round must follow, and that a delay awaited it. A first state, or what a relay's tree
/// owed as its feed completed, may delay a served mount's completion, which the FlowOut then
/// holds; endFirstState() ends the delay.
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

  // What a pass tells the round.

  /// The pass stopped for lack of room.
  void interruptPass() { interrupted_ = true; }
  /// Something refers to an entity that is not on the link yet.
  void waitForEntity() { waiting_ = true; }
  /// There is work that the present round may already have passed.
  void askForAnotherRound() { anotherRound_ = true; }

  // The round, as the demuxer moves it, and as an adapter that takes a new id leaves the queue,
  // which knew the old one, and asks for a turn again.

  /// Returns true if it had not asked already, and so is to be queued.
  bool askForTurn() { return !std::exchange(queued_, true); }
  bool isQueued() const { return queued_; }
  /// Its turn has come, or the queue knew the adapter by an id that it no longer has.
  void leaveQueue() { queued_ = false; }
  /// Returns the attribute from which the pass goes on, 0 for a round that begins.
  AttributeId beginPass() {
    if (resumeId_ == 0) anotherRound_ = waiting_ = delayAwaitsRound_ = false;
    interrupted_ = false;
    return std::exchange(resumeId_, 0);
  }
  /// Returns true if the round has ended; else it goes on from `next` with the next pass.
  bool endPass(AttributeId next) {
    if (interrupted_) resumeId_ = next;
    return !interrupted_;
  }
  /// True if a round that has ended leaves nothing that its delay waits for.
  bool hasSettled() const { return !waiting_ && hasSynced() && !delayAwaitsRound_; }
  bool wantsAnotherRound() const { return anotherRound_; }

  /// True while it holds a delay of a served mount's completion.
  bool delaysCompletion() const { return delay_.has_value(); }

 private:
  // The first state, and the completion that it delays, as the adapter moves them: a host that
  // has the FlowOut can neither hold a mount back nor let it go.
  friend class Kiv::StreamAdapter;

  /// Sends a first state, which holds `delay`, if it is given, until it ends.
  void beginFirstState(FirstState extent, std::optional<CompletionDelay> delay) {
    firstState_ = extent;
    if (delay) delay_.emplace(std::move(*delay));
  }
  /// Holds `delay` until a round that begins from now on has ended: one that is under way may have
  /// passed what is owed now. A delay that it holds already stands for it.
  void delayUntilARoundEnds(CompletionDelay delay) {
    if (!delay_) delay_.emplace(std::move(delay));
    delayAwaitsRound_ |= resumeId_ != 0;
  }
  /// Ends the first state, and the delay that it held, which the mount no longer sees held as it
  /// completes.
  void endFirstState() {
    firstState_ = FirstState::none;
    if (!delay_) return;
    const CompletionDelay ending(std::move(*delay_));
    delay_.reset();
  }

  AttributeId attrId_ = 0;
  AttributeId resumeId_ = 0;  ///< Zero between rounds.
  FirstState firstState_ = FirstState::none;
  bool interrupted_ = false;   ///< The latest pass stopped for lack of room.
  bool waiting_ = false;       ///< Something waits for a referent, this round.
  bool anotherRound_ = false;  ///< A round must follow this one.
  bool queued_ = false;        ///< The adapter has asked for its turn; a new id asks again.
  /// The delay began during a round, which may have passed what was owed then: the next round ends
  /// it.
  bool delayAwaitsRound_ = false;
  /// Of the served mount whose completion it delays, if any.
  std::optional<CompletionDelay> delay_;
};

}  // namespace NboAttrLog
}  // namespace Kiv
