// What an entity's adapter owes its peer, attribute by attribute. However often something changes,
// it costs one bit or one key here, and goes out once with the value it has then. The adapter
// holds it; it holds copies of the keys, and no entity.
#pragma once

#include <kiv/log/FlowOut.h>
#include <runtime/Descriptor.h>

#include <forward_list>
#include <memory>
#include <vector>

namespace Runtime {

/// A view of one word of a FlowOut's bits. A scalar's or a child's bit says that it is dirty; a
/// collection's, that it has gone out whole.
class DirtyWord {
 public:
  explicit DirtyWord(U32& word) : word_(word) {}

  U32 word() const { return word_; }
  void bitIs(int number, bool set) { word_ = (word_ & ~(1U << number)) | U32{set} << number; }

 private:
  U32& word_;
};

class FlowOut : public Kiv::NboAttrLog::FlowOut {
 public:
  /// How far one collection has come. Most never need one.
  struct Progress {
    explicit Progress(const Attribute& of) : attribute(of) { of.collection->newKeySet(dirtyKeys); }

    const Attribute& attribute;
    AnyValue dirtyKeys;
    /// The key at which the walk over the entries, or after it over the dirty keys, goes on.
    AnyValue bookmark;
    /// The walk is over, but the end marker would sweep an entry that has yet to go out.
    bool endMarkerOwed = false;
    /// The present walk has passed such an entry.
    bool leftBehind = false;
  };

  /// The unsent rest of a string. There is one at most: no other string starts before it is done.
  struct Remainder {
    const Attribute* attribute;
    AnyValue key;  ///< Empty for a scalar.
    String8::IteratorConst position;
  };

  /// Owes every attribute from `start` on.
  FlowOut(const KivType* type, AttributeId start)
      : type_(static_cast<const EntityDescriptor&>(*type)), bits_(type_.dirtyBitsFrom(start)) {}

  bool hasDirtyAttributes() const final;
  bool hasSynced() const final;
  bool owes(const Attribute& attribute) const;
  /// Zero if nothing is owed.
  AttributeId firstOwed() const;

  bool bit(const Attribute& attribute) const {
    return bits_[attribute.dirtyBit / bitsPerDirtyWord] >> attribute.dirtyBit % bitsPerDirtyWord &
           1;
  }
  void bitIs(const Attribute& attribute, bool set) {
    DirtyWord(word(attribute.dirtyBit / bitsPerDirtyWord))
        .bitIs(attribute.dirtyBit % bitsPerDirtyWord, set);
  }
  /// Marks or unmarks a scalar or a child, or with a key one entry.
  void dirtyIs(const Attribute& attribute, const void* key, bool dirty);

  Progress* findProgress(const Attribute& collection);
  Progress& progress(const Attribute& collection);

  const Remainder* remainder() const { return remainder_.get(); }
  void remainderIs(const Attribute& attribute, const void* key, String8::IteratorConst position);
  std::unique_ptr<Remainder> takeRemainder() { return std::move(remainder_); }
  /// Drops the remainder if it is that string's, and owes the peer an abort marker for it.
  void abortRemainder(const Attribute& attribute, const void* key);
  std::vector<AttributeId> takePendingAborts() { return std::exchange(pendingAborts_, {}); }

  /// Forgets where the attribute that the pass is at would go on, so that it starts afresh.
  void freeResyncState();

 protected:
  // For the generated per-attribute operations.
  U32& word(size_t number) { return bits_[number]; }
  template <class KeySet>
  KeySet& dirtyKeys(AttributeId id) {
    return progress(*type_.attribute(id)).dirtyKeys.as<KeySet>();
  }
  void keyIs(AttributeId id, const void* key, bool flag);
  bool keyDel(AttributeId id, const void* key);
  template <class Iterator>
  bool keyDelAt(AttributeId id, const Iterator& it) {
    return it && keyDel(id, &it.key());
  }

 private:
  const EntityDescriptor& type_;
  DirtyBits bits_;
  std::forward_list<Progress> progress_;
  std::unique_ptr<Remainder> remainder_;
  std::vector<AttributeId> pendingAborts_;
};

}  // namespace Runtime
