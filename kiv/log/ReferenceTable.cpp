/*
 * Keeps each reference under its place, with a second index by referent whose elements are
 * iterators into the first. Both must change together, which referenceIs() and erase() see to.
 * Delays lie in a map of their own, and letting go of one may run code that comes back to this
 * table.
 */
#include <kiv/log/Mount.h>
#include <kiv/log/ReferenceTable.h>

#include <utility>

namespace Kiv::NboAttrLog {

void ReferenceTable::referenceIs(const Place& place, Reference reference) {
  // emplace() would keep an old entry, and changing its referent in place would break the order of
  // byReferent_.
  referenceDel(place);
  byReferent_.insert(byPlace_.emplace(place, std::move(reference)).first);
}

void ReferenceTable::referenceDel(const Place& place) {
  if (const auto found = byPlace_.find(place); found != byPlace_.end()) erase(found);
}

void ReferenceTable::holderDel(EntityId holder) {
  delaysDel(holder);
  // Places sort by holder first, so the holder's lie together; the scan starts at attribute 0 with
  // no key.
  auto entry = byPlace_.lower_bound({holder});
  for (; entry != byPlace_.end() && entry->first.holder == holder; entry = erase(entry)) {
    if (entry->second.sentAs == EntityId()) ++droppedUnsent_;
  }
}

std::vector<ReferenceTable::Entry> ReferenceTable::takeOutdated(const Entity* referent,
                                                                EntityId id) {
  std::vector<Entry> outdated;
  for (auto [next, end] = byReferent_.equal_range(referent); next != end;) {
    // Steps on before erase() invalidates the element that next stood at.
    const auto entry = *next++;
    if (entry->second.sentAs == id) continue;
    outdated.push_back(*entry);
    erase(entry);
  }
  return outdated;
}

void ReferenceTable::clear() {
  byReferent_.clear();
  byPlace_.clear();
  // The delays end only as this local goes, when all three containers are empty.
  const auto ended = std::exchange(delays_, {});
}

std::shared_ptr<CompletionDelay> ReferenceTable::takeDelay(const Place& place) {
  const auto found = delays_.find(place);
  if (found == delays_.end()) return nullptr;
  std::shared_ptr<CompletionDelay> delay = std::move(found->second);
  delays_.erase(found);
  return delay;
}

// Ending a delay may complete a mount, which writes to the link: the table is as it should be by
// then.
void ReferenceTable::delaysDel(EntityId holder) {
  std::vector<std::shared_ptr<CompletionDelay>> ended;
  auto entry = delays_.lower_bound({holder});
  while (entry != delays_.end() && entry->first.holder == holder) {
    ended.push_back(std::move(entry->second));
    entry = delays_.erase(entry);
  }
}

ReferenceTable::Iterator ReferenceTable::erase(Iterator entry) {
  // This must come first: the set finds its element by comparing what the iterator points to.
  byReferent_.erase(entry);
  return byPlace_.erase(entry);
}

}  // namespace Kiv::NboAttrLog
