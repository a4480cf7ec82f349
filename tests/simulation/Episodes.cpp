// What a run checks between its storms. Each episode starts and ends with every replica equal to
// the owner.

#include <kiv/core/ScopedValue.h>
#include <simulation/Report.h>
#include <simulation/Run.h>

#include <algorithm>

namespace Simulation {

// Null makes the owner the writer again, whatever the last episode left. The remount may come
// before another episode, while mountReferentsAgain() takes the place of the draw below and needs
// a tree besides the subject.
void Run::playEpisode() {
  writerIs(nullptr);
  if (generator_.oneIn(2)) remountUnchanged();
  if (owner().roots.size() > 1 && generator_.oneIn(3)) return mountReferentsAgain();
  // Draws 0 to 21. Two episodes have two cases each, and the default takes 20 and 21, so these
  // three come twice as often as the others.
  switch (generator_.below(22)) {
    case 0:
      return mountReferentsLate();
    case 1:
      return writeToReadOnlyReplica();
    case 2:
      return writeTooMuch();
    case 3:
      return generator_.oneIn(2) ? mountInVain() : mountOntoWrongReplica();
    case 4:
    case 5:
      return changeCollectionUnderWay();
    case 6:
      return writeOnBothSides();
    case 7:
      return readTooSlowly();
    case 8:
      return completeMountUnderChanges();
    case 9:
      return remountFeedUnderLeaves();
    case 10:
      return omitOnOneHop();
    case 11:
      return followMemberOnward();
    case 12:
      return unmountWhileEndComes();
    case 13:
      return ownRootBesideRelayed();
    case 14:
      return reportOmissionsToNonReader();
    case 15:
      return setReferencesAsReferentsEnd();
    case 16:
      return deleteReferentOfHeldMember();
    case 17:
    case 18:
      return crossReferencesWithOwnersChanges();
    case 19:
      return unmountFeedOfMemberAsItLeaves();
    default:
      return answerChanges();
  }
}

// Relies on the replicas being up to date already. The reactors go on before the cut and stay
// until settle() has mounted everything again, so any write to the replica in between fails the
// run; they must go before the next real change.
void Run::remountUnchanged() {
  step("episode: a remount changes nothing that is up to date");
  Channel& channel = pickChannel();
  for (const Place& place : channel.replica.forest.everything()) {
    reactors_.add(place, [](const Event& event) {
      fail("a remount disturbed " + std::string(event.attribute.name()));
    });
  }
  require(!channel.cut(), "a link that had nothing under way did not end cleanly");
  settle();
  reactors_.clear();
}

// Keys come and go on both sides of the bookmark, and meet what the replica has from before.
void Run::changeCollectionUnderWay() {
  const Place place = owner().pick(owner().subject(), generator_);
  auto collections = storedAttributes(*place.object->type());
  std::erase_if(collections, [](const KivAttr* each) { return !each->is(KivAttr::keyed); });
  if (collections.empty()) return;
  step("episode: a large collection changes while it is sent to an old replica");
  const KivAttr& collection = *collections[generator_.below(collections.size())];
  const U64 many = changer_->manyEntries();
  // The larger variety holds until this function returns. With a name padding of 50, `many` is
  // 150000 / 150 = 1000, so 250 erasures follow the cut and each turn below changes 51 entries.
  const Kiv::ScopedValue variety(generator_.variety, many);

  changer_->changeMany(place, collection, many, false);
  if (collection.is(KivAttr::owning)) {
    changer_->longTextOddsIs(0);
    for (auto it = place.object->attributeIteratorConst(collection.id()); it; ++it) {
      changer_->changeOnce({it.obj(), place.tree});
    }
  }
  // The replica must have the full collection before the link is cut. What is erased after the cut
  // then remains in it as stale entries, which the new mount has to remove.
  drain();
  Channel& channel = channels_.front();
  channel.cut();
  changer_->changeMany(place, collection, many / 4, true);
  for (size_t tree = 0; tree < owner().roots.size(); ++tree) channel.mount(tree);
  // Stops once the mount is complete, or after 30 turns; settle() finishes what is left.
  for (int turn = 0; turn < 30 && !channel.isComplete(); ++turn) {
    moveSomeBytes(channel);
    changer_->changeMany(place, collection, 1 + many / 20, generator_.oneIn(3));
  }
  settle();
}

// The two sides take turns here: a reactor answers only once the whole of a change has arrived.
void Run::answerChanges() {
  step("episode: what a reactor does in answer to a peer's change is sent");
  Channel& channel = channels_.front();
  for (int count = 0; count < 4; ++count) {
    const bool ownerStarts = generator_.oneIn(2);
    writerIs(ownerStarts ? nullptr : &channel);
    Forest& starter = changer_->forest();
    Channel::End& answering = ownerStarts ? channel.replica : channel.source;
    Changer answerer(answering.forest, generator_);
    answerer.longTextOddsIs(longTextOdds_);

    bool hasAnswered = false;
    // Answers at most once a round, and only when both forests read the same, which means that the
    // whole change is here. The flag is set before the answer is made, because the answer can set
    // off these same reactors. Without maySend, move() would take the answer for an echo and fail.
    const auto answer = [&](const Event& event) {
      if (hasAnswered || !answering.forest.holds(event.place.entity())) return;
      if (answering.forest.describe() != starter.describe()) return;
      hasAnswered = answering.maySend = true;
      step("  a reactor answers:");
      generator_.oneIn(4) ? answerer.remove(event.place.entity())
                          : answerer.rewrite(event.place, event.attribute, event.key);
    };
    for (const Place& place : answering.forest.everything()) reactors_.add(place, answer);

    mayWrite();
    changer_->changeOnce(starter.pick(starter.subject(), generator_));
    drain();
    // The reactors refer to locals of this round, so they must be gone before it ends.
    reactors_.clear();
    requireSame(starter.describe(), answering.forest);
  }
  settle();
}

void Run::mountReferentsLate() {
  step("episode: a reference waits until its entity is mounted");
  Channel& channel = pickChannel();
  channel.cut();
  channel.mount(owner().subject());
  drain();
  // Only the subject is mounted after the cut. One reference is enough to keep the mount from
  // completing, and with none it must complete.
  require(channel.isComplete(owner().subject()) == owner().references().empty(),
          "a mount must be complete exactly if none of its references waits");
  for (int count = 0; count < 20; ++count) {
    change();
    moveSomeBytes(channel);
  }
  drain();
  settle();
}

void Run::mountReferentsAgain() {
  const size_t subject = owner().subject();
  // Finds a reference that the subject's root holds in an attribute that cannot be written. Such a
  // reference cannot be set anew when its entity is mounted again.
  const auto isArgument = [&](const Reference& reference) {
    return &reference.from.entity() == owner().roots.back().get() &&
           !reference.attribute->is(KivAttr::writable);
  };
  const bool rootHasArgument = std::ranges::any_of(owner().references(), isArgument);
  Channel& channel = pickChannel();
  if (rootHasArgument && isRelay(channel)) return;
  step("episode: references follow an entity that is unmounted and mounted again");
  const Expectation endedThere(channel.source, Error::endedMount);
  const Expectation endedHere(channel.replica, Error::endedMount);
  // A reference that crosses the unmount names nothing by the time it arrives.
  const Expectation crossing(channel.replica, Error::refusedRecord);
  const auto changeSome = [&] {
    for (U64 count = generator_.below(8); count > 0; --count) {
      generator_.oneIn(2) ? change() : changer_->changeOnce(owner().pick(subject, generator_));
      if (generator_.oneIn(3)) moveSomeBytes(channel);
    }
  };
  for (U64 count = 1 + generator_.below(4); count > 0; --count) {
    // The subject is the last tree, so this draws only from those before it. A tree that is
    // already unmounted may be drawn again, which does nothing.
    const size_t tree = generator_.below(subject);
    changeSome();
    channel.unmount(tree);
    if (generator_.oneIn(2) && !isRelay(channel)) {
      step("%s drops its copy", channel.replica.forest.name.c_str());
      channel.replica.forest.roots[tree] = nullptr;
    }
    changeSome();
    if (generator_.oneIn(3)) drain();
    if (generator_.oneIn(2)) channel.mount(tree);
  }
  mountEverything();

  // A root cannot be given another argument, so its mount ends and needs a new replica.
  const bool hasEnded = channel.hasEnded(subject);
  require(rootHasArgument || !hasEnded, "a mount has ended though it could follow its root");
  require(endedThere.isMet() == hasEnded && endedHere.isMet() == hasEnded,
          "both hosts must hear of a mount's end exactly if it has ended");
  // The ended mount must be given up first, since Channel::mount() does nothing while it still has
  // one for the tree. Without a root to offer, the next mount starts with a new copy.
  if (hasEnded) {
    channel.unmount(subject);
    channel.replica.forest.roots[subject] = nullptr;
  }
  settle();
}

void Run::writeToReadOnlyReplica() {
  step("episode: a change of a read-only replica is refused");
  // Needs at least two channels, the second of them published read-only.
  Channel& channel = channels_[1];
  Forest& replica = channel.replica.forest;
  const std::string before = owner().describe();
  {
    const Expectation refusal(channel.replica, Error::refusedWrite);
    Changer(replica, generator_).changeOnce(replica.pick(replica.subject(), generator_));
    drain();
    // A random change may leave the replica as it was, and then no refusal is due. The owner's
    // text serves for comparison because the two were equal at the start.
    require(refusal.isMet() || replica.describe() == before, "the refusal was not reported");
  }
  requireSame(before, owner());
  // The refused change is still in the replica; the new mount brings it back to what the owner
  // has.
  channel.cut();
  settle();
}

void Run::writeTooMuch() {
  step("episode: a string beyond the limit is refused, and both hosts hear of it");
  // An Expectation can be neither copied nor moved, and a deque builds each in place without
  // moving those before it.
  std::deque<Expectation> refusals;
  // Further along, the omission travels on to the replicas that were mounted by then.
  std::deque<Expectation> onward;
  for (Channel& channel : channels_) {
    // Onward replicas may hear of the omission but need not, so only the channels that start at
    // the owner count in the check below.
    if (&channel.source.forest != &owner()) {
      onward.emplace_back(channel.replica, Error::omittedByPeer);
      continue;
    }
    refusals.emplace_back(channel.source, Error::refusedWrite);
    refusals.emplace_back(channel.replica, Error::omittedByPeer);
  }
  const Place place = owner().pick(owner().subject(), generator_);
  // Not every call need hit a string, so it is possible that nothing gets too long; hence the
  // check for a missing change below.
  for (int count = 0; count < 4; ++count) changer_->changeOnce(place, limits_.maxTextSize + 1);
  if (generator_.oneIn(2)) channels_.front().cut();
  mountEverything();
  const bool isMissing = channels_.front().replica.forest.describe() != owner().describe();
  require(!isMissing || std::ranges::all_of(refusals, &Expectation::isMet),
          "a replica lacks something, and a host was not told");

  // Must come before settle(), as the replicas cannot equal the owner while a text is over the
  // limit.
  changer_->shortenTexts(place, limits_.maxTextSize);
  settle();
}

void Run::mountInVain() {
  step("episode: a mount is refused, and both hosts hear of it");
  Channel& channel = pickChannel();
  const Expectation published(channel.source, Error::refusedMount);
  const Expectation asked(channel.replica, Error::refusedMount);
  // The first name is not published; the second is mounted already.
  const auto mount = channel.replica.link->mount(generator_.oneIn(2) ? "nothing" : treeName(0));
  change();
  settle();
  require(mount->state() == Mount::refused && published.isMet() && asked.isMet(),
          "the refusal was not reported");
}

void Run::mountOntoWrongReplica() {
  step("episode: a replica of another type or name is refused, and left as it is");
  const std::vector<KivType*> types = rootTypes();
  const Entity& root = *owner().roots.back();
  KivType& type = generator_.oneIn(2) ? *root.fwkType() : *types[generator_.below(types.size())];
  const auto wrong = Kiv::unwrap<Ptr<Entity>>(generator_.newRoot(type));
  // Half the time the type is the right one and only the name can differ. If both match, the
  // replica would be accepted, so there is nothing to test.
  if (&type == root.fwkType() && wrong->name() == root.name()) return;
  const std::string before = describe(*wrong);

  Channel& channel = pickChannel();
  const Expectation refusal(channel.replica, Error::refusedMount);
  // The tree's own mount has to go first, or the request would be refused for being mounted
  // already and not for its replica.
  channel.unmount(owner().subject());
  const auto mount = channel.replica.link->mount(treeName(owner().subject()), wrong);
  change();
  drain();
  require(mount->state() == Mount::refused && refusal.isMet(), "the refusal was not reported");
  require(describe(*wrong) == before, "a refused replica was changed");
  settle();
}

}  // namespace Simulation
