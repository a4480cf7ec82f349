#include <simulation/Channel.h>
#include <simulation/Report.h>

#include <algorithm>

namespace Simulation {
namespace {

// What an onward mount ends with when its source's mount ends or starts anew, or starts with less
// access than the onward mount was granted before it was known.
bool isEndOfSource(std::string_view reason) {
  return reason.find("feeds the replica has ended") != reason.npos ||
         reason.find("the replica is mounted anew") != reason.npos ||
         reason.find("feeds the replica grants less") != reason.npos;
}

// A relay that leaves out a change tells it back to whoever may have made it, whose replica has
// it. Any other omission says that the replica lacks something. The peer's text comes quoted.
void checkOmission(const Channel::End& end, std::string_view text) {
  const bool isToldBack = text.starts_with("'it went no further: ");
  if (isToldBack && end.mayOnlyRead) {
    fail(end.forest.name +
         " may only read, and hears that its change went no further: " + std::string(text));
  }
  if (!isToldBack && end.lacksNothing) {
    fail(end.forest.name +
         " lacks nothing, and hears that a change was left out: " + std::string(text));
  }
}

void hear(Channel::End& end, const Error& error) {
  const std::string text(error.text);
  step("  %s hears: %.200s", end.forest.name.c_str(), text.c_str());
  ++end.heard;
  if (error.kind == Error::omittedByPeer) checkOmission(end, text);
  if (end.followsAReplica && error.kind == Error::endedMount && isEndOfSource(text)) {
    end.heardEndOfSource = true;
    return;
  }
  // What the replica wrote as its mount ended comes after the end, and names what has gone; so
  // does the word that a reference which it wrote to what had gone went no further.
  if (error.kind == Error::refusedRecord && end.heardEndOfSource) return;
  if (error.kind == Error::omittedByPeer && end.heardEndOfSource &&
      text.find("a reference names no entity here") != text.npos) {
    return;
  }
  if (error.kind == Error::refusedRecord && text.ends_with(PlannedFailure::text)) return;
  // A reference may cross the writer's unmount of its referent's tree, told as taken as null, and
  // the owner's next value, or the writer's, settles the place. An answer to a writer whose writes
  // are answered may cross its own removal of the entity that the answer names: it changes
  // nothing, and the writer holds what the owner does, a reference to what is in no tree.
  if (error.kind == Error::refusedRecord && (end.remountsReferents || end.isAnswered) &&
      text == "a reference names no entity, and is taken as null") {
    return;
  }
  if (error.kind == Error::refusedRecord && end.isAnswered &&
      text.ends_with("an answer's reference names no entity here, so it changes nothing")) {
    return;
  }
  if (error.kind == Error::omittedByPeer &&
      text.find("a reference names no entity here") != text.npos) {
    end.isAnswered = true;
  }
  if (error.kind == Error::refusedRecord &&
      text.find("a reference names no entity here") != text.npos) {
    end.answersWrites = true;
  }
  // A mount that waits for an entity which this side's host deleted from the tree, while a
  // reference still leads to it, is told to that host; settle() sets such references anew. Where
  // this side may only read, it is told back up the chain, to the hosts that can.
  if ((error.kind == Error::refusedWrite || error.kind == Error::omittedByPeer) &&
      text.find("is on no link") != text.npos) {
    end.heardLostReferent = true;
    return;
  }
  // The peer's value has taken the place of a reference that waited here, and never went out.
  if (error.kind == Error::refusedWrite && text.find("replaced by the peer's value") != text.npos) {
    return;
  }
  // A reference that this end wrote through a relay may wait there, for a referent that the relay
  // has not mounted on its way to the owner yet; the writer is told so.
  if (error.kind == Error::omittedByPeer && end.followsAReplica &&
      text.find("not mounted on the way") != text.npos) {
    end.heardWaitOnTheWay = true;
    return;
  }
  // A relay cannot tell which of the peers that may write its tree made a change that went no
  // further upstream, nor whether its own host did: it tells back to each of them, as the documents
  // say ("to each peer that may have made the change").
  const bool isToldToEachWriter = error.kind == Error::omittedByPeer && end.followsAReplica &&
                                  !end.mayOnlyRead && text.starts_with("'it went no further: ") &&
                                  text.find("a reference names no entity here") != text.npos;
  if (std::ranges::count(end.tolerated, error.kind) == 0) {
    if (isToldToEachWriter) return;
    fail(end.forest.name + " hears: " + text);
  }
  end.reported.push_back(error.kind);
}

}  // namespace

bool Channel::isComplete(size_t tree) const {
  return isConnected() && mounts_[tree] && mounts_[tree]->isComplete();
}

bool Channel::isComplete() const {
  const auto complete = [](const Ptr<Mount>& mount) { return mount && mount->isComplete(); };
  return isConnected() && std::ranges::all_of(mounts_, complete);
}

const char* nameOf(Mount::State state) {
  constexpr const char* names[] = {"requested", "syncing", "complete", "refused", "ended"};
  const auto number = static_cast<size_t>(state);
  return number < std::size(names) ? names[number] : "in an unknown state";
}

std::string Channel::stateOf(size_t tree) const {
  if (!isConnected() || !mounts_[tree]) return "not mounted";
  return nameOf(mounts_[tree]->state());
}

bool Channel::hasEnded(size_t tree) const {
  return isConnected() && mounts_[tree] && mounts_[tree]->state() == Mount::ended;
}

bool Channel::follows(size_t tree) const {
  if (!isConnected() || !mounts_[tree]) return false;
  const Mount::State state = mounts_[tree]->state();
  return state == Mount::requested || state == Mount::syncing || state == Mount::complete;
}

bool Channel::isQuiet() const {
  const auto quiet = [](const End& end) { return end.sent.size() == 0 && !end.link->hasOutput(); };
  return !isConnected() || (quiet(source) && quiet(replica));
}

void Channel::connect() {
  step("%s connects to %s", replica.forest.name.c_str(), source.forest.name.c_str());
  for (End* end : {&source, &replica}) {
    end->link = Kiv::makePtr<Link>("peer", limits_);
    end->link->errorHandlerIs([end](const Error& error) { hear(*end, error); });
    end->heardEndOfSource = false;
    end->answersWrites = false;
    end->isAnswered = false;
    end->sent = {};
  }
  replica.maySend = replica.relaysWrites;
  published_.assign(source.forest.roots.size(), false);
  mounts_.assign(source.forest.roots.size(), nullptr);
  wasComplete_.assign(mounts_.size(), false);
  completedWithFeed_.assign(mounts_.size(), false);
  upstreamAtMount_.assign(mounts_.size(), 0);
  fedAtMount_.assign(mounts_.size(), false);
}

void Channel::mount(size_t tree) {
  if (isConnected() && !(source.link->isOpen() && replica.link->isOpen())) cut();
  // Its host connects anew, so that the trees that refer to each other are mounted together.
  if (hasEndedWithSource()) cut();
  if (!isConnected()) connect();
  if (mounts_[tree] || !source.forest.roots[tree]) return;
  step("%s mounts tree %zu", replica.forest.name.c_str(), tree);
  if (!published_[tree]) source.link->publish(treeName(tree), source.forest.roots[tree], access_);
  published_[tree] = true;
  mounts_[tree] = replica.link->mount(treeName(tree), replica.forest.roots[tree]);
  upstreamAtMount_[tree] = disturbancesUpstream();
  fedAtMount_[tree] = feed && feed->follows(tree);
}

size_t Channel::disturbancesUpstream() const {
  return feed ? feed->disturbances() + feed->disturbancesUpstream() : 0;
}

bool Channel::hasSteadyFeed(size_t tree) const {
  return upstreamAtMount_[tree] == disturbancesUpstream();
}

bool Channel::hasFollowedFeed(size_t tree) const {
  if (!hasSteadyFeed(tree)) return false;
  for (const Channel* hop = feed; hop; hop = hop->feed) {
    if (!hop->follows(tree) || (hop->isComplete(tree) && !hop->completedWithFeed(tree))) {
      return false;
    }
  }
  return true;
}

bool Channel::hasEndedWithSource() const {
  const auto endedWithSource = [](const Ptr<Mount>& mount) {
    return mount && mount->state() == Mount::ended && isEndOfSource(mount->reason().view());
  };
  return isConnected() && std::ranges::any_of(mounts_, endedWithSource);
}

void Channel::unmount(size_t tree) {
  if (!isConnected() || !mounts_[tree]) return;
  step("%s unmounts tree %zu", replica.forest.name.c_str(), tree);
  ++disturbances_;
  replica.link->unmount(std::exchange(mounts_[tree], nullptr));
  wasComplete_[tree] = false;
  std::exchange(identities_, {}).clear();
}

void Channel::move(End& from, size_t taken, size_t delivered) {
  if (!isConnected()) return;
  End& to = &from == &source ? replica : source;
  const bool isMounting = &from == &source && !isComplete();
  if (from.sent.take(*from.link, taken) && !from.maySend && !from.answersWrites && !isMounting) {
    fail(from.forest.name + " echoes to " + to.forest.name);
  }
  if (from.sent.size() > 0 && delivered > 0) {
    step("%s -> %s: %zu bytes", from.forest.name.c_str(), to.forest.name.c_str(),
         std::min(delivered, from.sent.size()));
    from.sent.deliver(*to.link, delivered);
  }
  for (size_t tree = 0; tree < mounts_.size(); ++tree) {
    if (mounts_[tree]) replica.forest.roots[tree] = mounts_[tree]->root();
    const bool hasCompleted = isComplete(tree) && !wasComplete_[tree];
    wasComplete_[tree] = isComplete(tree);
    if (hasCompleted) completedWithFeed_[tree] = hasFollowedFeed(tree);
    if (hasCompleted && completed) completed(*this, tree);
    if (hasEnded(tree) && fedAtMount_[tree] && hasSteadyFeed(tree)) requireTrueEnd(tree);
  }
  if (!source.link->isOpen() || !replica.link->isOpen()) cut();  // A reactor has closed it.
}

// A relay that asked for its feed before it heard of the mount mounts the replica anew only with a
// new feed.
void Channel::requireTrueEnd(size_t tree) const {
  const std::string_view reason = mounts_[tree]->reason().view();
  if (reason.find("the replica is mounted anew") == reason.npos) return;
  fail(replica.forest.name + "'s mount of tree " + std::to_string(tree) +
       " ends as mounted anew, though its feed was asked for before it and has not started anew: " +
       std::string(reason));
}

void Channel::closeReplica() {
  if (!isConnected()) return;
  ++disturbances_;
  replica.tolerated.push_back(Error::brokenLink);
  replica.link->close();
  replica.tolerated.pop_back();
  std::erase(replica.reported, Error::brokenLink);
}

bool Channel::cut() {
  if (!isConnected()) return false;
  step("%s is cut off from %s", replica.forest.name.c_str(), source.forest.name.c_str());
  ++disturbances_;
  const bool sourceComplained = hangUp(source, replica.sent);
  const bool replicaComplained = hangUp(replica, source.sent);
  mounts_.clear();
  source.link = replica.link = nullptr;
  std::exchange(identities_, {}).clear();
  return sourceComplained || replicaComplained;
}

bool Channel::hangUp(End& end, const Wire& incoming) {
  const auto isUnderWay = [](const Ptr<Mount>& mount) {
    return mount && (mount->state() == Mount::requested || mount->state() == Mount::syncing);
  };
  const bool mustReport =
      end.link->isOpen() && (incoming.endsInsideRecord() ||
                             (&end == &replica && std::ranges::any_of(mounts_, isUnderWay)));
  end.tolerated.push_back(Error::brokenLink);
  end.link->endOfInput();
  end.tolerated.pop_back();
  const bool hasReported = std::erase(end.reported, Error::brokenLink) > 0;
  require(hasReported || !mustReport, "a link that broke in the middle of something said nothing");
  return hasReported;
}

void Channel::requireNothingOwed() const {
  for (const End* end : {&source, &replica}) {
    for (const Place& place : end->forest.everything()) {
      const auto adapter = place.entity().kivNboAttrLogSa(end->link->out());
      if (adapter && !adapter->flowOut()) continue;
      fail(end->forest.name + ": " + std::string(place.entity().fullName()).substr(0, 200) +
           (adapter ? " still owes something" : " is not on the log"));
    }
  }
}

void Channel::noteIdentities() {
  for (const Place& place : replica.forest.everything()) {
    identities_.emplace_back(&place.entity(), place.entity().entityId(replica.link->out()));
  }
}

void Channel::requireSameIdentities() {
  for (const auto& [entity, id] : std::exchange(identities_, {})) {
    const auto adapter = entity->kivNboAttrLogSa(replica.link->out());
    require(!adapter || adapter->entityId() == id, "an entity that was made anew was only updated");
  }
}

}  // namespace Simulation
