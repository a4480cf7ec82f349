// The hand-written operations of PolicyMap.model.

#include <policymap/PolicyMap.h>

namespace PolicyMap {
namespace {

void copyActions(ClassAction& dest, const ClassAction& src) {
  for (const auto& [type, action] : dest.policyAction()) {
    if (!src.policyAction(type)) dest.policyActionDel(type);
  }
  for (const auto& [type, action] : src.policyAction()) dest.policyActionIs(action);
}

}  // namespace

// An action without parameters is told by its type alone.
bool Action::equalTo(const Kiv::Ptr<const Action>& other) const {
  return other && other->fwkType() == fwkType() && other->actionType() == actionType();
}

// Without a feature that owns actions, a copy shares those of its source.
void PolicyMapCopyHandler::updateActionPtrs(const Kiv::Ptr<Cli::Session::EntityCopy>&,
                                            const Kiv::Ptr<PolicyMapSubConfig>&,
                                            const Kiv::Ptr<const PolicyMapSubConfig>&) {}

void PolicyMapCopyHandler::copySubConfig(const Kiv::Ptr<Cli::Session::EntityCopy>& ec,
                                         const Kiv::Ptr<PolicyMapSubConfig>& dest,
                                         const Kiv::Ptr<const PolicyMapSubConfig>& src) {
  if (!dest) Kiv::throwRangeException("copySubConfig: dest is null");
  if (!src) Kiv::throwRangeException("copySubConfig: src is null");
  // A reactor may reset the pointers that the arguments refer to.
  const Kiv::KeepAlive alive(*this);
  const Kiv::Ptr<Cli::Session::EntityCopy> copy = ec.get();
  const Kiv::Ptr<PolicyMapSubConfig> to = dest.get();
  const Kiv::Ptr<const PolicyMapSubConfig> from = src.get();

  for (const auto& stale : to->classAction()) {
    if (!from->classAction(stale->name())) to->classActionDel(stale->name());
  }
  for (const auto& original : from->classAction()) {
    copyActions(*to->classActionIs(original->name()), *original);
  }
  updateActionPtrs(copy, to, from);
}

}  // namespace PolicyMap
