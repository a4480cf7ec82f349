// The references that this side of a link sends when their referent comes onto the link: those
// that wait for it, and those that must follow it if it is mounted anew; and the places where a
// writing peer's reference was refused. It holds no entity.
#pragma once

#include <kiv/log/Record.h>
#include <kiv/reflect/GenericIf.h>

#include <map>
#include <set>
#include <vector>

namespace Kiv::NboAttrLog {

class ReferenceTable {
 public:
  /// Where a reference is stored.
  struct Place {
    EntityId holder;
    AttributeId attribute = 0;
    String8 keyText = {};  ///< Empty for an attribute without keys.

    auto operator<=>(const Place&) const = default;
  };

  struct Reference {
    Ptr<const GenericIf> key;
    const Entity* referent;  ///< Only compared: it may be gone.
    /// The id that the peer knows the referent by. The reference waits while no entity has it.
    EntityId sentAs;
  };

  using Entry = std::pair<const Place, Reference>;

  const std::map<Place, Reference>& all() const { return byPlace_; }
  /// True if the reference at that place waits, and never went out.
  bool isUnsent(const Place& place) const {
    const auto found = byPlace_.find(place);
    return found != byPlace_.end() && found->second.sentAs == EntityId();
  }
  bool refersTo(const Entity* referent) const {
    return !byPlace_.empty() && byReferent_.contains(referent);
  }

  void referenceIs(const Place& place, Reference reference);
  void referenceDel(const Place& place);
  /// Removes what the table keeps of the holder: its references and its answered places. If the
  /// peer answers the holder's writes, its id is kept as gone.
  void holderDel(EntityId holder);
  /// A writing peer's reference at that place named nothing here, and this side answered it with
  /// its own value. The peer may have written the place again before the answer reached it, and
  /// then taken the answer over its own write; so each of its later writes there is answered too,
  /// for as long as the holder is on the link.
  void answeredIs(const Place& place) { answered_.insert(place); }
  bool isAnswered(const Place& place) const {
    return !answered_.empty() && answered_.contains(place);
  }
  /// True if some place of the holder's is answered.
  bool answersAt(EntityId holder) const {
    const auto found = answered_.lower_bound({holder});
    return found != answered_.end() && found->holder == holder;
  }
  /// The peer answers this side's writes at that place, from now on.
  void answeredByPeerIs(const Place& place) { answeredByPeer_.insert(place); }
  bool isAnsweredByPeer(const Place& place) const {
    return !answeredByPeer_.empty() && answeredByPeer_.contains(place);
  }
  /// The holder of that id has left the link, and the peer answers its writes, as it has said or
  /// says only now, its word having crossed the removal.
  void goneWhileAnsweredIs(EntityId holder) { goneWhileAnswered_.insert(holder); }
  /// True if the holder of that id has left the link while the peer answered its writes, and so
  /// an answer that crossed its removal may still arrive.
  bool isGoneWhileAnswered(EntityId holder) const {
    return !goneWhileAnswered_.empty() && goneWhileAnswered_.contains(holder);
  }
  /// How many have gone with their holders, and were never sent.
  U64 droppedUnsent() const { return droppedUnsent_; }
  /// Removes and returns the references to an entity that do not know it by this id.
  std::vector<Entry> takeOutdated(const Entity* referent, EntityId id);
  void clear();

 private:
  using Iterator = std::map<Place, Reference>::iterator;

  /// The places of one referent are in order, so that what is sent does not depend on addresses.
  struct ByReferent {
    using is_transparent = void;
    bool operator()(Iterator a, const Entity* b) const {
      return std::less()(a->second.referent, b);
    }
    bool operator()(const Entity* a, Iterator b) const {
      return std::less()(a, b->second.referent);
    }
    bool operator()(Iterator a, Iterator b) const {
      return a->second.referent == b->second.referent ? a->first < b->first
                                                      : (*this)(a, b->second.referent);
    }
  };

  Iterator erase(Iterator entry);
  /// Removes the holder's places from `places`, and returns true if it had any.
  static bool eraseHolder(std::set<Place>& places, EntityId holder);

  std::map<Place, Reference> byPlace_;
  std::set<Iterator, ByReferent> byReferent_;
  std::set<Place> answered_;
  std::set<Place> answeredByPeer_;
  std::set<EntityId> goneWhileAnswered_;
  U64 droppedUnsent_ = 0;
};

}  // namespace Kiv::NboAttrLog
