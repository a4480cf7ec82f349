// Applying a peer's input, and the received change that must not go back to its sender. Only that
// very change is passed over: what a reactor does in answer to it is sent.
#pragma once

#include <kiv/core/Exception.h>
#include <kiv/log/AdapterFlags.h>
#include <kiv/log/Out.h>

namespace Kiv {
class StreamAdapter;
}

namespace Kiv::NboAttrLog {

struct Echo {
  /// In place of one attribute: the constructor parameters, which the parent's record updates.
  static constexpr AttributeId parameters = 0;

  AttributeId attribute = parameters;
  const void* key = nullptr;
  /// For a member or child that is created, the id that its adapter gets; none for a deletion.
  EntityId childId = {};
  U32 parametersHeard = 0;  ///< A bit for each that has reached its handler.
};

/// The one scope of a peer's input. While a link applies what its peer sent, scopes nest on its
/// output, which knows the innermost: the link's own while receive() runs; one for the adapter that
/// a record is applied to; and one for each change that the record makes, which arms that change's
/// Echo and gives the adapter its flag of applying input (AdapterFlag::applyingInput) meanwhile.
/// Input that arrives while its like is being applied is nested, and refused: receive() called
/// again, or a record for an adapter that has a scope open or the flag set.
class InputScope {
 public:
  /// receive() runs on the link that writes to `out`.
  explicit InputScope(Ptr<Out> out) : InputScope(std::move(out), nullptr, nullptr, nullptr) {}
  /// A record is applied to `adapter`, whose `flags` are those given. It refuses nested input.
  InputScope(Ptr<Out> out, const StreamAdapter& adapter, Kiv_BitSet flags)
      : InputScope(std::move(out), &adapter, nullptr, nullptr) {
    if (flags.any(AdapterFlag::applyingInput)) refuseNestedInput();
  }
  /// A change that a record makes in the entity of `adapter`, whose `flags` have the input flag
  /// until the scope ends, and then the value that they had before. Without an Echo, no change is
  /// passed over.
  InputScope(Ptr<Out> out, const StreamAdapter& adapter, Kiv_BitSet& flags, const Echo* echo)
      : InputScope(std::move(out), &adapter, &flags, echo) {
    flags.bitsIs(AdapterFlag::applyingInput, true);
  }
  /// Makes a record's scope that of its one change, as for most records, rather than open another.
  void arm(Kiv_BitSet& flags, const Echo& echo) {
    flags_ = &flags;
    wasApplying_ = flags.any(AdapterFlag::applyingInput);
    hasEcho_ = true;
    echo_ = echo;
    flags.bitsIs(AdapterFlag::applyingInput, true);
  }
  InputScope(const InputScope&) = delete;
  InputScope& operator=(const InputScope&) = delete;
  ~InputScope() {
    if (flags_) flags_->bitsIs(AdapterFlag::applyingInput, wasApplying_);
    out_->leaveScope(*this, outer_);
  }

  /// The Echo of the change being applied to that adapter; null if there is none.
  static Echo* echo(const Out& out, const StreamAdapter& adapter) {
    const InputScope* scope = innermost(out, &adapter);
    return scope && scope->hasEcho_ ? &scope->echo_ : nullptr;
  }
  /// True while receive() runs.
  static bool isReceiving(const Out& out) { return innermost(out, nullptr); }

 private:
  InputScope(Ptr<Out> out, const StreamAdapter* adapter, Kiv_BitSet* flags, const Echo* echo)
      : out_(std::move(out)),
        outer_(nullptr),
        adapter_(adapter),
        flags_(flags),
        wasApplying_(flags && flags->any(AdapterFlag::applyingInput)),
        hasEcho_(echo),
        echo_(echo ? *echo : Echo()) {
    if (!flags && innermost(*out_, adapter)) refuseNestedInput();
    outer_ = out_->enterScope(*this);
  }
  static const InputScope* innermost(const Out& out, const StreamAdapter* adapter) {
    const InputScope* scope = out.innermostScope();
    while (scope && scope->adapter_ != adapter) scope = scope->outer_;
    return scope;
  }
  [[noreturn]] static void refuseNestedInput() {
    throwInternalException("entity reactor is already active");
  }

  Ptr<Out> out_;
  InputScope* outer_;
  const StreamAdapter* adapter_;  ///< Null for the link's own.
  Kiv_BitSet* flags_;             ///< Those that the scope gives the input flag, if any.
  bool wasApplying_;              ///< Their input flag before.
  bool hasEcho_;
  mutable Echo echo_;
};

}  // namespace Kiv::NboAttrLog
