/*
 * Makes the class actions of a destination policy map point to the actions that the
 * tap-aggregation container holds under the same ids. updateActionPtrs first checks that the map,
 * the configuration and the container are there, then repoints one class after another. Whatever
 * is missing or of a foreign type raises a RangeException, and classes done by then keep their new
 * actions.
 */
#include <kiv/core/Trace.h>
#include <tapagg/TapAggPmapCopy.h>

#include <algorithm>
#include <array>

namespace TapAgg {
namespace {

using PolicyMap::ActionType;

constexpr std::array ownActionTypes{PolicyMap::setAggregationGroup_, PolicyMap::setIdentityTag_,
                                    PolicyMap::stripHeaderBytes_};

// The line under which coverage knows updateActionPtrs. It stays the same when this file changes.
constexpr int updateTracePoint = 15;

void trace(const char* function, int line) {
  static const Kiv::TraceHandle handle("PolicyMapCopy", false);
  const bool asked = handle.enabled();
  // Coverage wants the message even while tracing is off. With neither, the text is not built.
  if (!asked && !Kiv::coverageStream_) return;
  std::stringstream message;
  message << function;
  Kiv::traceHelper(handle, "<unknown>", message, 0, asked, "TapAggPmapCopy", line, function);
}

[[noreturn]] void refuse(const Kiv::String8& reason) {
  Kiv::throwRangeException("updateActionPtrs: " + reason);
}

// The last return takes whatever is left, so `type` must be one of ownActionTypes.
Kiv::Ptr<PolicyMap::Action> findAction(TapAggActionContainer& container, ActionType type,
                                       const Sorn::UniqueId& id) {
  if (type == PolicyMap::setAggregationGroup_) return container.aggGroup(id);
  if (type == PolicyMap::setIdentityTag_) return container.idTag(id);
  return container.stripHdrBytes(id);
}

void repoint(PolicyMap::ClassAction& classAction, TapAggActionContainer& container) {
  const auto describe = [&](ActionType type) {
    return "the action " + valueToStrep(type) + " of class " +
           Kiv::valueToStrep(classAction.name());
  };
  // Checks the types of all actions before replacing one, so a foreign type leaves this class
  // untouched.
  for (const auto& [type, action] : classAction.policyAction()) {
    if (std::ranges::find(ownActionTypes, type) == ownActionTypes.end()) {
      refuse(describe(type) + " is not a tap-aggregation action");
    }
  }
  // Walks the fixed types and not policyAction(), which policyActionIs changes meanwhile. A class
  // may lack some of them.
  for (const ActionType type : ownActionTypes) {
    const Kiv::Ptr<PolicyMap::Action> copied = classAction.policyAction(type);
    if (!copied) continue;
    const Kiv::Ptr<PolicyMap::Action> own = findAction(container, type, copied->id());
    if (!own) refuse(describe(type) + " is not in the action container");
    classAction.policyActionIs(own);
  }
}

}  // namespace

void ConfigCopyHandler::updateActionPtrs(const Kiv::Ptr<Cli::Session::EntityCopy>&,
                                         const Kiv::Ptr<PolicyMap::PolicyMapSubConfig>& dest,
                                         const Kiv::Ptr<const PolicyMap::PolicyMapSubConfig>&) {
  trace(__func__, updateTracePoint);
  if (!dest) refuse("dest is null");
  const Kiv::Ptr<PmapConfig> config = tapAggPmapConfig();
  if (!config) refuse("tapAggPmapConfig is null");
  const Kiv::Ptr<TapAggActionContainer> container = config->tapAggActions();
  if (!container) refuse("tapAggPmapConfig has no tapAggActions");

  // `dest` is a reference to the caller's Ptr. This keeps the map itself alive even if that Ptr is
  // cleared during the loop.
  const Kiv::KeepAlive alive(*dest);
  for (const auto& classAction : dest->classAction()) repoint(*classAction, *container);
}

}  // namespace TapAgg
