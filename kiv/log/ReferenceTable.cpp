#include <kiv/log/ReferenceTable.h>

namespace Kiv::NboAttrLog {

void ReferenceTable::referenceIs(const Place& place, Reference reference) {
  referenceDel(place);
  byReferent_.insert(byPlace_.emplace(place, std::move(reference)).first);
}

void ReferenceTable::referenceDel(const Place& place) {
  if (const auto found = byPlace_.find(place); found != byPlace_.end()) erase(found);
}

void ReferenceTable::holderDel(EntityId holder) {
  auto entry = byPlace_.lower_bound({holder});
  for (; entry != byPlace_.end() && entry->first.holder == holder; entry = erase(entry)) {
    if (entry->second.sentAs == EntityId()) ++droppedUnsent_;
  }
}

std::vector<ReferenceTable::Entry> ReferenceTable::takeOutdated(const Entity* referent,
                                                                EntityId id) {
  std::vector<Entry> outdated;
  for (auto [next, end] = byReferent_.equal_range(referent); next != end;) {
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
}

ReferenceTable::Iterator ReferenceTable::erase(Iterator entry) {
  byReferent_.erase(entry);
  return byPlace_.erase(entry);
}

}  // namespace Kiv::NboAttrLog
