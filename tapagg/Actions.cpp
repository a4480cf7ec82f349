// When two policy-map actions have the same effect. Their class names and ids play no part.

#include <tapagg/TapAgg.h>

namespace TapAgg {
namespace {

// True for an empty set. The walk ends at the first key that fails.
template <class Set, class Holds>
bool allKeysHold(const Set& set, Holds holds) {
  for (const auto& [key, value] : set) {
    if (!holds(key)) return false;
  }
  return true;
}

}  // namespace

// Equal sizes and every key of this action found in the other make the sets equal: {a, b} against
// {a, c} fails on b, {a} against {a, b} on the size. A null `other` or an action of another type
// is unequal.
bool TapAggActionSetAggGroup::equalTo(const Kiv::Ptr<const PolicyMap::Action>& other) const {
  const auto* same = dynamic_cast<const TapAggActionSetAggGroup*>(other.get());
  if (!same) return false;
  const bool hasGroups = allKeysHold(aggGroup_, [&](auto key) { return same->aggGroup(key); });
  const bool hasIntfs = allKeysHold(aggIntf_, [&](auto key) { return same->aggIntf(key); });
  return aggGroup().size() == same->aggGroup().size() &&
         aggIntf().size() == same->aggIntf().size() && hasGroups && hasIntfs;
}

bool TapAggActionSetIdentityTag::equalTo(const Kiv::Ptr<const PolicyMap::Action>& other) const {
  // Gives null for a null `other` as well, so the comparison below must test `same` first.
  const auto* same = dynamic_cast<const TapAggActionSetIdentityTag*>(other.get());
  return same && idTag() == same->idTag();
}

bool TapAggActionStripHeaderBytes::equalTo(const Kiv::Ptr<const PolicyMap::Action>& other) const {
  const auto* same = dynamic_cast<const TapAggActionStripHeaderBytes*>(other.get());
  return same && stripHdrBytes() == same->stripHdrBytes();
}

}  // namespace TapAgg
