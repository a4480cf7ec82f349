/*
 * Keeps adapters in pages of 32 slots and drops a page with its last adapter. Lookups try the page
 * last found first, so whatever removes pages must reset recent_.
 */
#include <kiv/log/AdapterTable.h>
#include <kiv/log/StreamAdapter.h>

#include <cstdint>

namespace Kiv::NboAttrLog {

AdapterTable::AdapterTable() : pages_(0, PageHash{reinterpret_cast<std::uintptr_t>(this)}) {}

AdapterTable::~AdapterTable() = default;

bool AdapterTable::insert(EntityId id, StreamAdapter& adapter) {
  if (!id.namesEntity() || find(id)) return false;
  Page* found = findPage(id);
  Page& page = found ? *found : pages_[pageKey(id)];
  // Id 70 takes slot 6 of the page with key 4, or key 5 if the id is the peer's.
  page.slots[id.number() % pageSize] = &adapter;
  ++page.used;
  return true;
}

Ptr<StreamAdapter> AdapterTable::erase(EntityId id) {
  if (!find(id)) return nullptr;
  Page& page = *findPage(id);
  Ptr<StreamAdapter> removed = std::move(page.slots[id.number() % pageSize]);
  if (--page.used == 0) {
    // The lookups above left recent_ at this very page, which is about to be destroyed.
    recent_ = nullptr;
    pages_.erase(pageKey(id));
  }
  return removed;
}

std::vector<Ptr<StreamAdapter>> AdapterTable::all() const {
  std::vector<Ptr<StreamAdapter>> adapters;
  for (const auto& [key, page] : pages_) {
    for (const Ptr<StreamAdapter>& adapter : page.slots) {
      if (adapter) adapters.push_back(adapter);
    }
  }
  return adapters;
}

void AdapterTable::clear() {
  recent_ = nullptr;
  pages_.clear();
}

}  // namespace Kiv::NboAttrLog
