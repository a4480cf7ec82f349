// The flag word of an attribute-log adapter.
#pragma once

#include <kiv/core/Integers.h>

namespace Kiv {

enum class AdapterFlag : U32 {
  /// The entity is a read-only replica: a local change is refused.
  refusesLocalWrites = 0x4,
  /// The peer may only read: its records are refused.
  refusesPeerWrites = 0x8,
  /// Applying input: a received change is being applied to the adapter's entity, and has yet to
  /// reach its writer. The InputScope of the change sets it for its length, and gives it back the
  /// value that it had; the writer of the armed change, or with no echo armed the first writer,
  /// sends nothing and clears it, and so does a sweep's first deletion. A host may also give it to
  /// an adapter, and a child that a host attaches inherits it with the other flags. So, while it
  /// is set, a collection writes nothing whole, a record that arrives for the adapter is refused as
  /// nested input, and a new sync mode applies a begin or end marker to each collection, as only a
  /// received one does. Which change it stands for is the scope's Echo.
  applyingInput = 0x10,
  /// A member that is swept unless the peer sends it again. It sends nothing meanwhile.
  marked = 0x20,
  /// The adapter is a weak reactor: it does not keep its entity alive.
  weak = 0x40,
  /// The host has silenced the adapter: it sends nothing.
  muted = 0x100,
  /// Not passed on by KivType::childAttrLogIs().
  notForAttachedChild = 0x400,
  /// The sync mode is changing; the change handlers do nothing.
  quiet = 0x2000,
  /// The adapter has no FlowOut. The engine asks for the FlowOut itself and reads no bit of it;
  /// the bit is kept up to date, at this value, for a host that reads the flag word.
  directOutput = 0x100000,
  /// What the adapter owes is being sent, by a pass or by a collection's writer: writers write
  /// although changes are held, and a string goes out in as many pieces as there is room for.
  inFlowOutPass = 0x400000,
  /// The peer knows this member, so its element record is not written again. The engine never sets
  /// it; a host may, on a member's adapter that it makes.
  elementKnown = 0x2000000,
  /// Every adapter has it from its making; without it, it sends nothing. The engine never clears
  /// it;
  /// a host may, to silence an adapter as muted does.
  enabled = 0x4000000,
  /// Changes are held for the next pass although there is room. The start of a string is not.
  hold = 0x8000000,
};

class Kiv_BitSet {
 public:
  constexpr Kiv_BitSet(U32 word = 0) : word_(word) {}
  constexpr Kiv_BitSet(AdapterFlag flag) : word_(static_cast<U32>(flag)) {}

  /// The bits that a repeated mount replaces; the others are the framework's.
  static constexpr Kiv_BitSet notificationBitMask();

  constexpr U32 word() const { return word_; }
  constexpr bool any(Kiv_BitSet bits) const { return word_ & bits.word_; }
  constexpr void bitsIs(Kiv_BitSet bits, bool set) {
    word_ = set ? word_ | bits.word_ : word_ & ~bits.word_;
  }
  constexpr void notificationFlagsIs(Kiv_BitSet bits);

  constexpr bool operator==(const Kiv_BitSet&) const = default;

 private:
  U32 word_;
};

constexpr Kiv_BitSet operator|(Kiv_BitSet a, Kiv_BitSet b) { return a.word() | b.word(); }
constexpr Kiv_BitSet operator|(AdapterFlag a, AdapterFlag b) { return Kiv_BitSet(a) | b; }
constexpr Kiv_BitSet operator&(Kiv_BitSet a, Kiv_BitSet b) { return a.word() & b.word(); }
constexpr Kiv_BitSet operator~(Kiv_BitSet bits) { return ~bits.word(); }

constexpr Kiv_BitSet Kiv_BitSet::notificationBitMask() {
  constexpr Kiv_BitSet reserved = 0x200000 | 0x1000000;
  return ~(AdapterFlag::directOutput | AdapterFlag::inFlowOutPass | AdapterFlag::enabled |
           reserved);
}

constexpr void Kiv_BitSet::notificationFlagsIs(Kiv_BitSet bits) {
  constexpr Kiv_BitSet mask = notificationBitMask();
  *this = (*this & ~mask) | (bits & mask);
}

/// Gives a flag a value until the end of the scope, however the scope is left.
class ScopedFlag {
 public:
  ScopedFlag(Kiv_BitSet& flags, AdapterFlag flag, bool set = true)
      : flags_(flags), flag_(flag), wasSet_(flags.any(flag)) {
    flags.bitsIs(flag, set);
  }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;
  ~ScopedFlag() { flags_.bitsIs(flag_, wasSet_); }

 private:
  Kiv_BitSet& flags_;
  AdapterFlag flag_;
  bool wasSet_;
};

}  // namespace Kiv
