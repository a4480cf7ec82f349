// The received change that must not go back to its sender. Only that very change is passed over:
// what a reactor does in answer to it is sent.
#pragma once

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

/// Arms an Echo for one adapter until the end of the scope. A link applies one record at a time, so
/// it is its output that knows the armed echoes, and not each adapter.
class EchoScope {
 public:
  /// `flags` are the adapter's, which carry the input flag meanwhile.
  EchoScope(Ptr<Out> out, const StreamAdapter& adapter, Kiv_BitSet& flags, const Echo& echo)
      : out_(std::move(out)),
        outer_(std::exchange(out_->echoScope_, this)),
        adapter_(adapter),
        applying_(flags, AdapterFlag::applyingInput),
        echo_(echo) {}
  EchoScope(const EchoScope&) = delete;
  EchoScope& operator=(const EchoScope&) = delete;
  ~EchoScope() { out_->echoScope_ = outer_; }

  /// Null if none is armed for that adapter.
  static Echo* find(const Out& out, const StreamAdapter& adapter) {
    EchoScope* scope = out.echoScope_;
    while (scope && &scope->adapter_ != &adapter) scope = scope->outer_;
    return scope ? &scope->echo_ : nullptr;
  }

 private:
  Ptr<Out> out_;
  EchoScope* outer_;
  const StreamAdapter& adapter_;
  ScopedFlag applying_;
  mutable Echo echo_;
};

}  // namespace Kiv::NboAttrLog
