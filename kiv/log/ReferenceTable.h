// The references that this side of a link sends when their referent comes onto the link: those
// that wait for it, and those that must follow it if it is mounted anew; and, once the referent is
// there, the served mount of its tree that each holds up until it has gone out. It holds no entity.
#pragma once

#include <kiv/log/Record.h>
#include <kiv/reflect/GenericIf.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace Kiv::NboAttrLog {

class CompletionDelay;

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
  /// Removes the holder's references, and ends the delays that they hold.
  void holderDel(EntityId holder);
  /// How many have gone with their holders, and were never sent.
  U64 droppedUnsent() const { return droppedUnsent_; }
  /// Removes and returns the references to an entity that do not know it by this id.
  std::vector<Entry> takeOutdated(const Entity* referent, EntityId id);
  void clear();

  /// The reference at that place, which its referent's arrival has woken, is owed to a peer that
  /// may write the place once the referent's served mount is complete: `delay` holds the mount's
  /// completion, and so the record that tells the peer, until the reference has gone out, the
  /// peer's own value has replaced it, or its holder owes it no more.
  void delayIs(const Place& place, std::shared_ptr<CompletionDelay> delay) {
    delays_[place] = std::move(delay);
  }
  bool hasDelays() const { return !delays_.empty(); }
  /// Takes what the reference at that place holds up, for the caller to end once it has written it.
  std::shared_ptr<CompletionDelay> takeDelay(const Place& place);
  /// Ends the delays that the holder's references hold.
  void delaysDel(EntityId holder);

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

  std::map<Place, Reference> byPlace_;
  std::set<Iterator, ByReferent> byReferent_;
  std::map<Place, std::shared_ptr<CompletionDelay>> delays_;
  U64 droppedUnsent_ = 0;
};

}  // namespace Kiv::NboAttrLog
