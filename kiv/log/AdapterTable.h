// The adapters of one link, by entity id. The table holds them.
//
// Ids are handed out in sequence, so they are kept in pages of neighbours: a mount then touches
// memory in order, and allocates once for many entities.
#pragma once

#include <kiv/core/Ptr.h>
#include <kiv/log/Record.h>

#include <array>
#include <unordered_map>
#include <vector>

namespace Kiv {
class StreamAdapter;
}

namespace Kiv::NboAttrLog {

/// It knows an adapter by name only, as the adapter's own code stands above the link's tables.
class AdapterTable {
 public:
  AdapterTable();
  ~AdapterTable();
  AdapterTable(const AdapterTable&) = delete;
  AdapterTable& operator=(const AdapterTable&) = delete;

  StreamAdapter* find(EntityId id) const {
    const Page* page = id.namesEntity() ? findPage(id) : nullptr;
    return page ? page->slots[id.number() % pageSize].get() : nullptr;
  }
  /// False if the id is taken, or names no entity.
  bool insert(EntityId id, StreamAdapter& adapter);
  /// Returns the adapter that had the id, or null.
  Ptr<StreamAdapter> erase(EntityId id);

  /// In no particular order.
  std::vector<Ptr<StreamAdapter>> all() const;
  void clear();

 private:
  static constexpr size_t pageSize = 32;

  struct Page {
    std::array<Ptr<StreamAdapter>, pageSize> slots;
    size_t used = 0;
  };

  /// Mixes in a secret, so that a peer cannot pick ids that collide.
  struct PageHash {
    U64 secret;
    size_t operator()(U64 key) const noexcept {
      const U64 mixed = (key ^ secret) * 0x9e3779b97f4a7c15ULL;
      return mixed ^ mixed >> 32;
    }
  };

  static U64 pageKey(EntityId id) { return id.number() / pageSize * 2 + (id.isPeers() ? 1 : 0); }

  Page* findPage(EntityId id) const {
    const U64 key = pageKey(id);
    if (recent_ && recentKey_ == key) [[likely]] {
      return recent_;
    }
    const auto found = pages_.find(key);
    if (found == pages_.end()) return nullptr;
    recentKey_ = key;
    return recent_ = const_cast<Page*>(&found->second);
  }

  std::unordered_map<U64, Page, PageHash> pages_;
  mutable Page* recent_ = nullptr;
  mutable U64 recentKey_ = 0;
};

}  // namespace Kiv::NboAttrLog
