// The base of every counted object. An object is made with makePtr() and is freed when its last
// Ptr goes.
#pragma once

#include <kiv/core/Integers.h>

#include <atomic>

namespace Kiv {

class KivType;

class VFPtrInterface {
 public:
  /// Makes reference counts atomic. The host sets it before its threads share any object.
  static bool enableThreadSafePointers;

  virtual ~VFPtrInterface() = default;
};

class PtrInterface : public VFPtrInterface {
 public:
  class NotifieeConst;

  PtrInterface(const PtrInterface&) = delete;
  PtrInterface& operator=(const PtrInterface&) = delete;

  static KivType* _fwkType();
  virtual KivType* fwkType() const;

  U32 references() const { return word() & countMask; }
  [[gnu::always_inline]] void referencesInc() const { add(1); }
  [[gnu::always_inline]] void referencesDec() const {
    if ((add(-1U) & countMask) == 0) const_cast<PtrInterface*>(this)->lastReferenceGone();
  }
  /// Makes the object immortal.
  void referencesLeak() const { bitIs(pinned, true); }

  /// The object is to go unless something keeps it: a reactor that is a zombie, or a map's entry
  /// that a begin marker has marked and the end marker will sweep unless it arrives again.
  bool kivMarkedForDeletion() const { return word() & markedForDeletion; }
  void kivMarkedForDeletionIs(bool marked) { bitIs(markedForDeletion, marked); }

 protected:
  static constexpr U32 countMask = (1U << 29) - 1;
  /// The count's top bit. While it is set the count cannot reach zero, which also keeps a
  /// reference that is taken and dropped during destruction from destroying the object twice.
  static constexpr U32 pinned = 1U << 28;
  static constexpr U32 notificationActive = 1U << 29;
  static constexpr U32 markedForDeletion = 1U << 31;

  explicit PtrInterface(U32 initialBits = 0) : word_(initialBits) {}

  virtual void lastReferenceGone() noexcept;

  U32 word() const { return std::atomic_ref(word_).load(std::memory_order_relaxed); }
  void bitIs(U32 bit, bool set) const {
    if (bool(word() & bit) != set) add(set ? bit : -bit);
  }
  /// Changes the reference word and returns its new value; never frees the object.
  [[gnu::always_inline]] U32 add(U32 delta) const {
    if (enableThreadSafePointers) [[unlikely]] {
      return std::atomic_ref(word_).fetch_add(delta, std::memory_order_acq_rel) + delta;
    }
    return word_ += delta;
  }

  /// Keeps an object from being freed by the Ptrs that come and go while it is constructed.
  class ScopedPin {
   public:
    explicit ScopedPin(const PtrInterface& object) : object_(object) { object.add(1); }
    ScopedPin(const ScopedPin&) = delete;
    ScopedPin& operator=(const ScopedPin&) = delete;
    ~ScopedPin() { object_.add(-1U); }

   private:
    const PtrInterface& object_;
  };

 private:
  friend class SnapshotIterator;

  mutable U32 word_;
};

}  // namespace Kiv
