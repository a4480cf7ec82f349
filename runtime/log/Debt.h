// What an entity's adapter owes its peer, attribute by attribute. However often something changes,
// it costs one bit or one key here, and goes out once with the value it has then. The adapter
// holds it; it holds copies of the keys, and no entity.
#pragma once

#include <kiv/log/FlowOut.h>
#include <runtime/catalogue/Descriptor.h>

#include <forward_list>
#include <memory>
#include <vector>

namespace Runtime {

/// One word of a debt's bits. A scalar's or a child's bit says that it is dirty; a collection's,
/// that it has gone out whole. A copy has a word of its own.
class DirtyWord {
 public:
  explicit DirtyWord(U32& word) : word_(word) {}
  DirtyWord(const DirtyWord& other) : copy_(other.word_), word_(copy_) {}
  DirtyWord& operator=(const DirtyWord& other) {  // NOLINT(*-self-assignment): that is harmless.
    word_ = other.word_;
    return *this;
  }

  /// It reads as the word itself.
  operator U32() const { return word_; }
  void bitIs(int number, bool set) { word_ = (word_ & ~(1U << number)) | U32{set} << number; }

 private:
  U32 copy_ = 0;
  U32& word_;
};

/// The FlowOut of every generated type: what its adapter owes, read through the type's tables.
/// The generated `X::KivNboAttrLogSa::FlowOut` adds only the named bits and keys of its type.
class Debt : public Kiv::NboAttrLog::FlowOut {
 public:
  /// How far one collection has come. Most never need one.
  ///
  /// A walk, over the entries or over the dirty keys, passes over the keys that became dirty after
  /// it began. However fast they come, it then ends, and the round goes on to the other attributes.
  class Progress {
   public:
    explicit Progress(const Attribute& of);

    const Attribute& attribute() const { return attribute_; }

    // The walk over the entries.

    /// The entry of `map` at which the walk goes on. Without a bookmark, a new walk begins.
    PtrInterface* resume(const MapOps& ops, const void* map);
    /// True while a walk has stopped somewhere, and goes on there.
    bool hasBookmark() const { return bool(bookmark_); }
    /// The walk is to begin anew.
    void forgetBookmark() { bookmark_.reset(); }
    bool cameDuringWalk(const void* key) const;
    /// The walk stops at that key, and goes on there, or after it if it is done.
    void stopAt(const void* key, bool isDone);
    /// A walk of the entries passed over one that came meanwhile, which it has yet to send.
    void leaveBehind() { leftBehind_ = true; }
    /// The walk has reached the end of the map, and so passes over nothing any more.
    void walkEnded();
    /// The walk over the entries is over, but the end marker would sweep one that has yet to go
    /// out; or it is not.
    bool owesEndMarker() const { return endMarkerOwed_; }
    void endMarkerOwedIs(bool owed) { endMarkerOwed_ = owed; }

    // The keys that are owed.

    /// The engine's own ways for a dirty key to come and go, which keep the arrivals in step. A
    /// key that waited for its referent waits no more once it is dirty or clean.
    void dirtyKeyIs(const void* key, bool flag);
    /// Returns true if the key was dirty or waited.
    bool keyDel(const void* key);
    /// The key's reference waits for its referent: it is owed, but no walk stops at it.
    void waitFor(const void* key);
    bool owes(const void* key) const;
    /// The set of dirty keys, as the collection's key set holds it.
    const void* dirtyKeys() const { return dirtyKeys_.get(); }
    /// The same, typed, for the generated operations of the collection.
    template <class KeySet>
    KeySet& dirtyKeysAs() {
      return dirtyKeys_.as<KeySet>();
    }
    bool hasDirtyKeys() const { return attribute_.collection->keySet.size(dirtyKeys_.get()) > 0; }
    /// The keys that are owed: dirty, or waiting.
    size_t owedKeyCount() const {
      return attribute_.collection->keySet.size(dirtyKeys_.get()) +
             attribute_.collection->keySet.size(waitingKeys_.get());
    }
    /// True if the peer may lack an entry although a walk has ended.
    bool hasGaps() const {
      return leftBehind_ || attribute_.collection->keySet.size(waitingKeys_.get()) > 0;
    }

   private:
    bool dirtyKeyDel(const void* key);

    const Attribute& attribute_;
    /// The keys whose entries the peer lacks or has an older value of.
    AnyValue dirtyKeys_;
    /// The dirty keys that have come since the present walk began, which it passes over while they
    /// are dirty. Between walks there are none.
    AnyValue arrivals_;
    /// The keys that wait for a referent, kept out of the dirty keys until it arrives. A walk that
    /// stopped at one, to leave it owed, would hold up every key after it, perhaps for ever, and
    /// nothing would tell the host of those.
    AnyValue waitingKeys_;
    /// The key at which the walk goes on.
    AnyValue bookmark_;
    bool bookmarkIsDone_ = false;  ///< It goes on after that key.
    bool endMarkerOwed_ = false;
    /// Such an entry is among the keys that the present walk passes over.
    bool leftBehind_ = false;
    bool isWalking_ = false;  ///< A walk has begun and not yet reached the end of the map.
  };

  /// The unsent rest of a string. There is one at most: no other string starts before it is done.
  struct Remainder {
    const Attribute* attribute;
    AnyValue key;  ///< Empty for a scalar.
    String8::IteratorConst position;
  };

  bool hasDirtyAttributes() const final;
  bool hasSynced() const final;
  bool owes(const Attribute& attribute) const;
  /// Whether a scalar or a child, or with a key one entry, is dirty or waits.
  bool owes(const Attribute& attribute, const void* key) const;
  /// Zero if nothing is owed.
  AttributeId firstOwed() const;
  /// The first owed attribute from `position` on among the type's mutable attributes, which are
  /// in the order of their ids; null if none is. `position` is left just after it.
  const Attribute* nextOwed(size_t& position) const;

  /// Whether the attribute is owed whole: a scalar or a child that is dirty, or a collection that
  /// has yet to go out between markers. The bit says the one for a scalar and the opposite for a
  /// collection, as the dirty words that kivDirtyBitSet0() shows have it; only these two read it.
  bool owesWhole(const Attribute& attribute) const { return bit(attribute) != attribute.isKeyed(); }
  void owesWholeIs(const Attribute& attribute, bool owed) {
    bitIs(attribute, owed != attribute.isKeyed());
  }
  /// Makes a scalar or a child, or with a key one entry, dirty or clean.
  void dirtyIs(const Attribute& attribute, const void* key, bool dirty) {
    key ? entryDirtyIs(attribute, key, dirty) : owesWholeIs(attribute, dirty);
  }
  /// Marks it as owed, but not to be sent before its referent arrives.
  void waitingIs(const Attribute& attribute, const void* key);

  size_t owedKeyCount(const Attribute& collection) const {
    const Progress* progress = findProgress(collection);
    return progress ? progress->owedKeyCount() : 0;
  }
  Progress* findProgress(const Attribute& collection);
  const Progress* findProgress(const Attribute& collection) const {
    return const_cast<Debt*>(this)->findProgress(collection);
  }
  Progress& progress(const Attribute& collection);

  const Remainder* remainder() const { return remainder_.get(); }
  void remainderIs(const Attribute& attribute, const void* key, String8::IteratorConst position);
  std::unique_ptr<Remainder> takeRemainder() { return std::move(remainder_); }
  /// A string has changed. If its former value is partly sent, that is aborted or else finished.
  void textChanged(const Attribute& attribute, const void* key);
  /// Whether the remainder is of a former value. It is asked once, when that has gone out.
  bool takeRemainderIsOutdated() { return std::exchange(remainderIsOutdated_, false); }
  std::vector<AttributeId> takePendingAborts() { return std::exchange(pendingAborts_, {}); }

  /// Forgets where the attribute that the pass is at would go on, so that it starts afresh.
  void freeResyncState();

 protected:
  /// Owes every attribute from `start` on.
  Debt(const KivType* type, AttributeId start)
      : type_(static_cast<const EntityDescriptor&>(*type)), bits_(type_.dirtyBitsFrom(start)) {}

  // For the generated per-attribute operations.
  U32& word(size_t number) { return bits_[number]; }
  template <class KeySet>
  KeySet& dirtyKeys(AttributeId id) {
    return progress(*type_.attribute(id)).dirtyKeysAs<KeySet>();
  }
  void keyIs(AttributeId id, const void* key, bool flag);
  bool keyDel(AttributeId id, const void* key);
  template <class Iterator>
  bool keyDelAt(AttributeId id, const Iterator& it) {
    return it && keyDel(id, &it.key());
  }

 private:
  bool bit(const Attribute& attribute) const {
    return bits_[attribute.dirtyBit / bitsPerDirtyWord] >> attribute.dirtyBit % bitsPerDirtyWord &
           1;
  }
  void bitIs(const Attribute& attribute, bool set) {
    DirtyWord(word(attribute.dirtyBit / bitsPerDirtyWord))
        .bitIs(attribute.dirtyBit % bitsPerDirtyWord, set);
  }
  void entryDirtyIs(const Attribute& attribute, const void* key, bool dirty);
  void abortRemainder();

  const EntityDescriptor& type_;
  DirtyBits bits_;
  std::forward_list<Progress> progress_;
  std::unique_ptr<Remainder> remainder_;
  std::vector<AttributeId> pendingAborts_;
  /// The string that is half sent has changed since, and goes out again once it is done.
  bool remainderIsOutdated_ = false;
  bool hasAborted_ = false;  ///< A string was aborted once, so the next change finishes it first.
};

}  // namespace Runtime
