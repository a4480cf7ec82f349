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
  const Kiv::KeepAlive alive(*this);

  for (const auto& stale : dest->classAction()) {
    if (!src->classAction(stale->name())) dest->classActionDel(stale->name());
  }
  for (const auto& original : src->classAction()) {
    copyActions(*dest->classActionIs(original->name()), *original);
  }
  updateActionPtrs(ec, dest, src);
}

}  // namespace PolicyMap
