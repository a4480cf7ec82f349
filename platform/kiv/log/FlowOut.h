// What an adapter still owes its peer, as the scheduler sees it. An adapter holds its FlowOut, and
// has one only while something is owed.
//
// The debt is paid in rounds over the attributes. A round takes one pass, or several if the output
// fills up on the way.
#pragma once

#include <kiv/core/PtrInterface.h>

namespace Kiv {

class StreamAdapter;

namespace NboAttrLog {

class FlowOut : public PtrInterface {
 public:
  /// The start id of a FlowOut that owes nothing yet.
  static constexpr AttributeId noAttribute = 0x7fffffff;

  /// The attribute that the pass is at.
  AttributeId attrId() const { return attrId_; }
  void attrIdIs(AttributeId id) { attrId_ = id; }

  virtual bool hasDirtyAttributes() const = 0;
  /// True once every collection has gone out whole and no string is half sent.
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
  U64 bindingsAtRoundStart_ = 0;
  bool interrupted_ = false;
  bool waiting_ = false;
  bool anotherRound_ = false;
  bool queued_ = false;
  bool parked_ = false;
  bool holdsUpMount_ = false;  ///< It carries state that the mount is not complete without.
};

}  // namespace NboAttrLog
}  // namespace Kiv
