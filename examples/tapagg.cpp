// Configures tap aggregation, with a tap port and a policy-map action, and replicates it. Several
// of the roots refer to entities that they do not own, so those are published and mounted too.
// Both ends are in this process; replication.cpp shows two processes and a socket.

#include <kiv/log/Link.h>
#include <tapagg/TapAgg.h>

#include <iostream>

using Kiv::NboAttrLog::Link;
using namespace TapAgg;

namespace {

// The link holds what it publishes.

void publishPort(const Kiv::Ptr<Link>& owner, const Kiv::String8& name) {
  const auto port = Bridging::Input::switchIntfConfigFactory(Bexil::IntfId(name));
  const auto ports = hwConfigFactory("ports");
  ports->tapPortIs(port);
  const auto status = statusFactory("status");
  status->groupIs("monitors")->tapPortIs(name, PortStatus());

  owner->publish("ports", ports);        // Refers to the port,
  owner->publish("port/" + name, port);  // which is a root of its own.
  owner->publish("status", status);      // Lists the ports' names.
}

void publishPolicy(const Kiv::Ptr<Link>& owner) {
  const auto group = tapAggInternalGroupToIdMapFactory();
  group->groupIdIs(7);
  group->aggGroupIs("monitors", true);
  const auto groups = pmapGroupConfigFactory("groups");
  groups->tapAggInternalGroupToIdMapIs("internal7", group);
  const auto groupIds = pmapGroupStatusFactory("groupIds");
  groupIds->groupNameToIdIs("internal7", 7);

  const auto actions = pmapConfigFactory("actions");
  const auto steer = actions->tapAggActions()->aggGroupIs("web", Sorn::UniqueId(1, 1, 1));
  steer->aggGroupIs("monitors", true);
  steer->internalGroupNameIs("internal7");
  const auto policy = PolicyMap::policyMapSubConfigFactory("policy");
  policy->classActionIs("web")->policyActionIs(steer);

  owner->publish("groups", groups);
  owner->publish("group/internal7", group);
  owner->publish("groupIds", groupIds);
  owner->publish("policy", policy);    // Refers to the action,
  owner->publish("actions", actions);  // which comes with the root that owns it.
}

void mountWhatIsListed(Kiv::NboAttrLog::Link& agent, const TapAgg::Status& status,
                       const TapAgg::PmapGroupStatus& groupIds) {
  for (const auto& group : status.group()) {
    for (const auto& [name, state] : group->tapPort()) agent.mount("port/" + name);
  }
  for (const auto& [name, id] : groupIds.groupNameToId()) agent.mount("group/" + name);
}

void print(const HwConfig& ports, const PolicyMap::PolicyMapSubConfig& policy,
           const PmapGroupConfig& groups) {
  for (const auto& [id, port] : ports.tapPort()) {
    std::cout << "tap port " << id.stringValue() << '\n';
  }
  for (const auto& traffic : policy.classAction()) {
    const auto steer = Kiv::dynamicCast<TapAggActionSetAggGroup>(
        traffic->policyAction(PolicyMap::setAggregationGroup_));
    const auto group = groups.tapAggInternalGroupToIdMap(steer->internalGroupName());
    std::cout << "class " << traffic->name() << " goes to group " << group->groupId() << ':';
    for (const auto& [name, isMember] : group->aggGroup()) std::cout << ' ' << name;
    std::cout << '\n';
  }
}

void transfer(Link& from, Link& to) {
  const std::string bytes(from.output());
  from.outputSent(bytes.size());
  to.receive(bytes);
}

void drain(Link& owner, Link& agent) {
  while (owner.hasOutput() || agent.hasOutput()) {
    transfer(agent, owner);
    transfer(owner, agent);
  }
}

}  // namespace

int main() {
  const auto owner = Kiv::makePtr<Link>("agent");
  publishPort(owner, "Ethernet1");
  publishPolicy(owner);

  const auto agent = Kiv::makePtr<Link>("owner");
  agent->mount("actions");
  const auto policy = agent->mount("policy");
  const auto ports = agent->mount("ports");
  const auto groups = agent->mount("groups");
  const auto status = agent->mount("status");
  const auto groupIds = agent->mount("groupIds");
  const auto report = [&] {
    drain(*owner, *agent);
    for (const auto& mount : {policy, ports, groups}) {
      std::cout << mount->name() << (mount->isComplete() ? " is complete\n" : " waits\n");
    }
    for (const auto& [holder, attribute, key] : owner->waitingReferences()) {
      std::cout << holder->fullName() << " has not sent " << attribute << '[' << key << "]\n";
    }
  };
  report();

  std::cout << "mounting the ports and the groups\n";
  mountWhatIsListed(*agent, *status->root<Status>(), *groupIds->root<PmapGroupStatus>());
  report();
  print(*ports->root<HwConfig>(), *policy->root<PolicyMap::PolicyMapSubConfig>(),
        *groups->root<PmapGroupConfig>());
}
