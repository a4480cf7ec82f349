// The episodes that try what becomes of a writer's references whose referents' mounts end on the
// way, whose referents it deletes while a relay holds them, or whose referents the owner deletes
// or which the owner sets too. They too start and end with every replica equal to the owner.

#include <kiv/core/ScopedValue.h>
#include <simulation/Report.h>
#include <simulation/Run.h>

#include <algorithm>
#include <deque>
#include <set>
#include <tuple>

namespace Simulation {
namespace {

constexpr size_t noTree = std::string::npos;

/// The number of the tree that holds the referent, or `noTree`.
size_t treeOf(const Forest& forest, const Ptr<GenericIf>& referent) {
  const Entity* top = Kiv::unwrap<Ptr<Entity>>(referent).get();
  while (top->parent()) top = top->parent().get();
  const auto at = std::ranges::find_if(forest.roots,
                                       [&](const Ptr<Entity>& root) { return root.get() == top; });
  return at == forest.roots.end() ? noTree : static_cast<size_t>(at - forest.roots.begin());
}

/// Calls `visit` with each reference slot of the referring tree that holds a referent.
template <class Visit>
void forEachReference(const Forest& forest, Visit visit) {
  for (const Site& site : sitesOf(forest)) {
    GenericIf& object = *site.place.object;
    for (const KivAttr* attribute : storedAttributes(*object.type())) {
      if (!isReference(*attribute)) continue;
      if (!attribute->is(KivAttr::keyed)) {
        if (read(object, attribute->id())) visit(Slot{site, attribute, nullptr});
        continue;
      }
      for (auto it = object.attributeIteratorConst(attribute->id()); it; ++it) {
        if (it.obj()) visit(Slot{site, attribute, it.key()});
      }
    }
  }
}

/// The referring tree by paths. A referent is told by its path, which may be the same in two trees
/// of one type, so the number of its tree is added. An entity in no tree is replicated no more, and
/// which of its old parents it still hangs from depends on what else holds them on each side; so a
/// stranger is told by what it is.
Contents referringTree(const Forest& forest) {
  Contents contents = contentsOf(subjectOf(forest));
  forEachReference(forest, [&](const Slot& slot) {
    const size_t tree = treeOf(forest, slot.value());
    std::string& referent = contents.at(slot.path());
    if (tree == noTree) {
      referent = describeReferent(slot.value(), false) + ", a stranger";
    } else {
      referent += ", in tree " + std::to_string(tree);
    }
  });
  return contents;
}

/// The paths of the references that wait on the link, to go out as their referents are mounted.
std::vector<std::string> waitingOn(const Link& link, const Forest& forest) {
  const std::vector<Kiv::NboAttrLog::WaitingReference> waiting = link.waitingReferences();
  std::vector<std::string> paths;
  forEachReference(forest, [&](const Slot& slot) {
    const Kiv::String8 key = slot.key ? slot.key->strRep() : Kiv::String8();
    const auto isThis = [&](const Kiv::NboAttrLog::WaitingReference& reference) {
      return reference.holder == &slot.site.place.entity() &&
             reference.attribute == slot.attribute->name() && reference.key == key;
    };
    if (std::ranges::any_of(waiting, isThis)) paths.push_back(slot.path());
  });
  return paths;
}

/// How many members wait on the link, as one of their fixed arguments is not on it. Each is listed
/// by its place in its parent.
size_t membersWaitingOn(const Link& link) {
  size_t count = 0;
  for (const auto& [holder, attribute, key] : link.waitingReferences()) {
    for (const KivAttr* each : storedAttributes(*holder->fwkType())) {
      if (each->name() != attribute || !each->is(KivAttr::owning)) continue;
      step("  %.100s[%.100s] of %.200s waits", attribute.c_str(), key.c_str(),
           Kiv::valueToStrep(holder->fullName()).c_str());
      ++count;
    }
  }
  return count;
}

/// A reference that the writer may set: one attribute of one entity of the referring tree.
struct Holder {
  Place place;
  const KivAttr* attribute;
};

/// How the mount of a referent ends under the writer.
enum class Way {
  offTheLog,  ///< The writer's source takes the root off the writer's link.
  feedAnew,   ///< The relay that is the writer's source has its own mount of the root start anew.
  mountAnew,  ///< The writer unmounts the root, and mounts it again onto the same copy.
};

struct Ending {
  size_t tree;
  Way way;
  bool isDone = false;
};

/// The entity of `forest` at the same place in the same tree as `place`'s, or null.
Ptr<GenericIf> counterpartIn(const Forest& forest, const Place& place) {
  const std::string name(place.entity().fullName());
  for (const Place& each : forest.everything()) {
    if (each.tree == place.tree && std::string(each.entity().fullName()) == name) {
      return each.object;
    }
  }
  return nullptr;
}

}  // namespace

// The writer sets references of the referring tree while the mounts of their referents end under
// it, with bytes moving part way in between, so that some writes cross an end. One that names
// nothing where it arrives must change nothing there, and the writer is sent back the value that it
// replaced; so once the bytes drain, and before anything is mounted again, the writer holds what
// the owner holds. Keys that lead into a tree that stays mounted are often led into one that ends:
// taken as null, such a write would delete the key. Only slots whose value leads into no tree that
// ends are written, each once: the owner keeps such a value waiting, and sends it with the next
// mount, so that the two may rightly differ until then.
void Run::setReferencesAsReferentsEnd() {
  const size_t subject = owner().subject();
  if (subject == 0) return;
  Channel& writer = *pickWriter();
  Forest& replica = writer.replica.forest;
  std::vector<Holder> holders;
  // The writer's copies in each tree, which its references may lead to.
  std::vector<std::vector<Ptr<GenericIf>>> inTree(subject);
  for (const Place& place : replica.everything()) {
    if (place.tree < subject) {
      inTree[place.tree].push_back(place.object);
      continue;
    }
    for (const KivAttr* attribute : storedAttributes(*place.object->type())) {
      // A collection keyed by its referent's attribute carries no key with a reference, so the
      // owner cannot give the writer back what it holds there: the writer is told which
      // collection differs, and its host sets it again.
      if (isReference(*attribute) && attribute->is(KivAttr::writable) &&
          !attribute->is(KivAttr::keyedByMember)) {
        holders.push_back({place, attribute});
      }
    }
  }
  const auto referentsIn = [&](const Holder& holder, size_t tree) {
    std::vector<Ptr<GenericIf>> fitting = inTree[tree];
    std::erase_if(fitting, [&](const Ptr<GenericIf>& object) {
      return !object->type()->derivesFrom(holder.attribute->type());
    });
    return fitting;
  };
  // A fixed argument that leads into a tree holds that tree's mount: the root's mount would end
  // with it, and a member's be made anew.
  std::vector<bool> isHeld(subject);
  for (const Reference& reference : replica.references()) {
    const size_t at = treeOf(replica, Kiv::wrap(reference.to));
    if (!reference.attribute->is(KivAttr::writable) && at < subject) isHeld[at] = true;
  }
  std::vector<size_t> usable;
  for (size_t tree = 0; tree < subject; ++tree) {
    const auto fits = [&](const Holder& holder) { return !referentsIn(holder, tree).empty(); };
    if (!isHeld[tree] && std::ranges::any_of(holders, fits)) usable.push_back(tree);
  }
  if (usable.empty()) return;
  step("episode: %s sets references while the mounts of their referents end", replica.name.c_str());
  writerIs(&writer);
  mayWrite();
  // The source answers a write that it refuses with its own value, and sends its references into
  // a tree again once the tree is mounted anew.
  writer.source.maySend = true;

  // One tree or two end, and where there are more, one at least stays.
  std::vector<Ending> endings;
  const size_t endingCount = usable.size() > 2 && generator_.oneIn(3) ? 2 : 1;
  while (endings.size() < std::min(endingCount, usable.size() - (usable.size() > 1 ? 1 : 0))) {
    const size_t tree = usable[generator_.below(usable.size())];
    if (std::ranges::count(endings, tree, &Ending::tree) > 0) continue;
    const U64 choice = generator_.below(writer.feed ? 5 : 3);
    endings.push_back({tree, choice == 0  ? Way::mountAnew
                             : choice < 3 ? Way::offTheLog
                                          : Way::feedAnew});
  }
  // A mount that has ended with the feed's would make the writer's mount anew reconnect instead.
  if (std::ranges::count(endings, Way::feedAnew, &Ending::way) > 0) {
    for (Ending& ending : endings) {
      if (ending.way == Way::mountAnew) ending.way = Way::offTheLog;
    }
  }
  // A root that leaves the log ends its mount on both sides, and a write that crosses the end is
  // refused there and told back.
  std::deque<Expectation> heard;
  const bool leavesLog = std::ranges::count(endings, Way::offTheLog, &Ending::way) > 0;
  if (leavesLog) {
    heard.emplace_back(writer.source, Error::endedMount);
    heard.emplace_back(writer.replica, Error::endedMount);
    heard.emplace_back(writer.source, Error::refusedRecord);
    heard.emplace_back(writer.replica, Error::omittedByPeer);
  }
  const auto endingOf = [&](size_t tree) {
    const auto found = std::ranges::find(endings, tree, &Ending::tree);
    return found == endings.end() ? nullptr : &*found;
  };
  // A reference into a tree whose end the writer has heard is for its host to write again once the
  // tree is mounted anew; and one into a tree that the writer mounts again waits until then.
  const auto mayLeadInto = [&](size_t tree) {
    const Ending* ending = endingOf(tree);
    if (!ending) return true;
    return ending->way == Way::mountAnew ? !ending->isDone || writer.isComplete(tree)
                                         : !writer.hasEnded(tree);
  };

  std::set<std::tuple<const Entity*, Kiv::AttributeId, std::string>> written;
  // Writes a slot of the holder that has not been written, and whose value leads into no tree
  // that ends, to lead into a tree that ends if `intoEnding`.
  const auto setOne = [&](bool intoEnding) {
    const Holder& holder = holders[generator_.below(holders.size())];
    const KivAttr& attribute = *holder.attribute;
    GenericIf& object = *holder.place.object;
    std::vector<size_t> trees;
    for (const size_t tree : usable) {
      if ((endingOf(tree) != nullptr) == intoEnding && mayLeadInto(tree) &&
          !referentsIn(holder, tree).empty()) {
        trees.push_back(tree);
      }
    }
    if (trees.empty()) return;
    const size_t tree = trees[generator_.below(trees.size())];
    const auto referents = referentsIn(holder, tree);
    const Ptr<GenericIf> referent = referents[generator_.below(referents.size())];

    const bool isKeyed = attribute.is(KivAttr::keyed);
    const bool isKeyedByMember = attribute.is(KivAttr::keyedByMember);
    Ptr<const GenericIf> key;
    if (isKeyedByMember) {
      key = read(*referent, referent->attributeId(attribute.keyAttrName()));
    } else if (isKeyed) {
      // Often a key that leads into a tree that stays.
      std::vector<Ptr<const GenericIf>> staying;
      for (auto it = object.attributeIteratorConst(attribute.id()); it; ++it) {
        const size_t at = it.obj() ? treeOf(replica, it.obj()) : noTree;
        if (at != noTree && !endingOf(at)) staying.push_back(it.key());
      }
      key = !staying.empty() && !generator_.oneIn(3) ? staying[generator_.below(staying.size())]
                                                     : generator_.value(*attribute.keyType());
    }
    if (isKeyed && !key) return;
    const Ptr<GenericIf> before = object.attributeOp({attribute.id(), Op::read}, key, nullptr);
    if (before) {
      const size_t at = treeOf(replica, before);
      if (at == noTree || endingOf(at)) return;
    }
    const std::string keyText = key ? "[" + describe(const_cast<GenericIf*>(key.get())) + "]" : "";
    if (!written.emplace(&holder.place.entity(), attribute.id(), keyText).second) return;
    step("%s: set %s%.100s of %.120s to lead into tree %zu, %s", replica.name.c_str(),
         attribute.name().c_str(), keyText.c_str(),
         Kiv::valueToStrep(holder.place.entity().fullName()).c_str(), tree,
         before ? "away from another tree" : "where it led nowhere");
    object.attributeOp({attribute.id(), Op::write}, isKeyed && !isKeyedByMember ? key : nullptr,
                       referent);
  };

  // The slots that lead into trees which stay are written first, so that some are led away.
  if (!generator_.oneIn(4)) {
    for (U64 count = 2 + generator_.below(6); count > 0; --count) setOne(false);
    drain();
    written.clear();
  }

  const std::vector<Channel*> path = pathOf(writer);
  const auto end = [&](Ending& ending) {
    ending.isDone = true;
    switch (ending.way) {
      case Way::offTheLog:
        step("%s takes tree %zu off its link to %s", writer.source.forest.name.c_str(), ending.tree,
             replica.name.c_str());
        writer.source.forest.roots[ending.tree]->kivNboAttrLogSaDel(writer.source.link->out());
        return;
      case Way::feedAnew:
        writer.feed->unmount(ending.tree);
        if (generator_.oneIn(3)) moveSomeBytes(*writer.feed);
        writer.feed->mount(ending.tree);
        return;
      case Way::mountAnew:
        // What the source sends into the tree meanwhile, such as its answer to a write, is read
        // as null, and mended as the source sends its references again with the new mount.
        writer.replica.remountsReferents = true;
        writer.unmount(ending.tree);
        writer.mount(ending.tree);
        return;
    }
  };
  for (U64 turns = 10 + generator_.below(20); turns > 0; --turns) {
    const auto next = std::ranges::find(endings, false, &Ending::isDone);
    if (next != endings.end() && generator_.oneIn(4)) {
      end(*next);
    } else if (generator_.oneIn(3)) {
      moveSomeBytes(*path[generator_.below(path.size())]);
    } else {
      setOne(!generator_.oneIn(4));
    }
  }
  for (Ending& ending : endings) {
    if (!ending.isDone) end(ending);
  }
  for (U64 count = generator_.below(4); count > 0; --count) setOne(true);
  drain();
  require(!leavesLog || (heard[0].isMet() && heard[1].isMet()),
          "both hosts must hear that a root taken off the log has ended its mount");
  // What waits on the writer's own link goes out once the referent is mounted anew.
  Contents expected = referringTree(owner());
  Contents found = referringTree(replica);
  for (const std::string& waiting : waitingOn(*writer.replica.link, replica)) {
    step("  %.200s waits", waiting.c_str());
    expected.erase(waiting);
    found.erase(waiting);
  }
  requireSame(expected, found,
              replica.name +
                  " differs from the owner once the bytes drain: a reference that it "
                  "wrote as its referent's mount ended was lost or deleted an entry, "
                  "and it was not given the owner's value back");

  writer.replica.remountsReferents = false;
  for (const Ending& ending : endings) {
    if (ending.way == Way::offTheLog && writer.hasEnded(ending.tree)) writer.unmount(ending.tree);
  }
  settle();
}

// A writer behind a relay makes members whose fixed arguments lead into earlier trees while the
// relay's buffer towards its own source is full, so that the relay applies them and holds them.
// Then the writer deletes the referent of one. That member cannot go on, and waits at the relay for
// good. Once the bytes have drained, the writer's host has heard so, as the References section
// says; its host then deletes the member, after which nothing waits and every replica equals the
// owner.
void Run::deleteReferentOfHeldMember() {
  const std::vector<Channel*> behindRelays = writers(2);
  if (behindRelays.empty() || owner().roots.size() == 1) return;
  Channel& writer = *behindRelays[generator_.below(behindRelays.size())];
  Channel& feed = *pathOf(writer)[1];
  Forest& replica = writer.replica.forest;
  const auto isFixedReference = [](const KivAttr* attribute) {
    return isReference(*attribute) && !attribute->is(KivAttr::writable);
  };
  std::vector<Slot> collections;
  for (const Site& site : sitesOf(replica)) {
    for (const KivAttr* attribute : storedAttributes(*site.place.object->type())) {
      if (attribute->is(KivAttr::owning) && attribute->is(KivAttr::keyed) &&
          std::ranges::any_of(storedAttributes(*attribute->type()), isFixedReference)) {
        collections.push_back({site, attribute, nullptr});
      }
    }
  }
  if (collections.empty()) return;
  const Slot& collection = collections[generator_.below(collections.size())];
  step("episode: %s deletes the referent of a member that %s holds for lack of room",
       replica.name.c_str(), writer.source.forest.name.c_str());
  writerIs(&writer);
  mayWrite();
  writer.replica.heardWaitOnTheWay = false;
  // Members with keys of their own, which the relay makes anew.
  const Kiv::ScopedValue variety(generator_.variety,
                                 generator_.variety + 2 * changer_->manyEntries());
  const Place& parent = collection.site.place;
  for (int count = 0; count < 10 && feed.replica.link->hasRoom(); ++count) {
    changer_->changeMany(parent, *collection.attribute, changer_->manyEntries(), false);
    writer.move(writer.replica, everything, everything);
  }
  Ptr<Entity> referent;
  for (int count = 0; count < 20 && !referent; ++count) {
    const std::optional<Slot> made = changer_->changeIf(collection.site, *collection.attribute,
                                                        false, [](const Slot&) { return true; });
    if (!made || !made->value()) continue;
    const Entity& member = made->member().place.entity();
    for (const Reference& reference : replica.references()) {
      if (&reference.from.entity() == &member && isFixedReference(reference.attribute) &&
          reference.to->parent()) {
        referent = reference.to;
      }
    }
  }
  writer.move(writer.replica, everything, everything);
  if (referent) changer_->remove(*referent);
  drain();
  const size_t waiting =
      membersWaitingOn(*feed.replica.link) + membersWaitingOn(*writer.source.link);
  require(waiting == 0 || writer.replica.heardWaitOnTheWay,
          "a member that a writer made waits at a relay for good, and the writer's host was not "
          "told");
  settle();
}

// The writer sets references while its bytes towards the owner mostly stay where they are, and the
// owner deletes their referents, or sets the same references itself. A write of the writer's that
// names what has gone where it arrives is refused and answered, and so are its writes there that
// may cross the answer; a reference that waits at the writer for an entity on no link gives way to
// the owner's later value; and a mount that waits for what the owner's host has deleted is told to
// the host that serves it, after which the owner's host sets such references anew. Then every
// replica equals the owner, and no reference waits.
void Run::crossReferencesWithOwnersChanges() {
  const size_t subject = owner().subject();
  if (subject == 0) return;
  Channel& writer = *pickWriter();
  Forest& replica = writer.replica.forest;
  // One slot of a reference attribute, at the writer and at the owner.
  struct Held {
    Place at;
    Ptr<GenericIf> atOwner;
    const KivAttr* attribute;
    Ptr<const GenericIf> key;
  };
  std::vector<Held> slots;
  for (const Place& place : replica.everything()) {
    if (place.tree != subject) continue;
    const Ptr<GenericIf> atOwner = counterpartIn(owner(), place);
    for (const KivAttr* attribute : storedAttributes(*place.object->type())) {
      if (!atOwner || !isReference(*attribute) || !attribute->is(KivAttr::writable) ||
          attribute->is(KivAttr::keyedByMember)) {
        continue;
      }
      Ptr<const GenericIf> key;
      if (attribute->is(KivAttr::keyed)) key = generator_.value(*attribute->keyType());
      if (!attribute->is(KivAttr::keyed) || key) slots.push_back({place, atOwner, attribute, key});
    }
  }
  // The members of earlier trees that the slot may lead to.
  const auto membersFor = [&](const Forest& forest, const Held& slot) {
    std::vector<Ptr<GenericIf>> fitting;
    for (const Place& place : forest.everything()) {
      if (place.tree < subject && place.entity().parent() &&
          place.object->type()->derivesFrom(slot.attribute->type())) {
        fitting.push_back(place.object);
      }
    }
    return fitting;
  };
  std::erase_if(slots, [&](const Held& slot) { return membersFor(replica, slot).empty(); });
  if (slots.empty()) return;
  step("episode: %s sets references as the owner deletes their referents or sets them too",
       replica.name.c_str());
  writerIs(&writer);
  mayWrite();
  writer.source.maySend = true;  // It answers the writes that it refuses.
  // Whichever hop refuses a write hears so, and tells it back towards the writer; a relay tells
  // it to each of its peers that may write, as any of them may have made the change.
  std::deque<Expectation> heard;
  for (Channel* hop : pathOf(writer)) heard.emplace_back(hop->source, Error::refusedRecord);
  for (Channel& channel : channels_) {
    if (channel.access() == Access::writable) {
      heard.emplace_back(channel.replica, Error::omittedByPeer);
    }
  }
  Changer byOwner(owner(), generator_);

  // One of those members, or now and then null.
  const auto pickReferent = [&](const Forest& forest, const Held& slot) {
    const std::vector<Ptr<GenericIf>> fitting = membersFor(forest, slot);
    return fitting.empty() || generator_.oneIn(6) ? nullptr
                                                  : fitting[generator_.below(fitting.size())];
  };
  const auto set = [&](const char* who, GenericIf& object, const Held& slot,
                       const Ptr<GenericIf>& referent) {
    step("%s: set %s of %.120s to %s", who, slot.attribute->name().c_str(),
         Kiv::valueToStrep(slot.at.entity().fullName()).c_str(),
         referent ? Kiv::valueToStrep(Kiv::unwrap<Ptr<Entity>>(referent)->fullName()).c_str()
                  : "null");
    object.attributeOp({slot.attribute->id(), Op::write}, slot.key, referent);
  };
  const auto valueOf = [](GenericIf& object, const Held& slot) {
    return object.attributeOp({slot.attribute->id(), Op::read}, slot.key, nullptr);
  };
  // Two sides that write a slot at once conflict, which no one resolves. So neither writes a slot
  // while a write of the other's to it may be on its way; one that waits at the writer never goes.
  std::vector<bool> writerSent(slots.size());
  std::vector<bool> ownerSent(slots.size());
  // The owner deletes its copy of a member that one side's slot leads to, and the deletion
  // reaches every replica, while the writer's bytes stay where they are. Returns the writer's
  // copy, which is then on no link.
  const auto deleteReferent = [&](const Ptr<GenericIf>& value) -> Ptr<GenericIf> {
    if (!value) return nullptr;
    const Forest& side = replica.holds(*Kiv::unwrap<Ptr<Entity>>(value)) ? replica : owner();
    const size_t tree = treeOf(side, value);
    if (tree >= subject) return nullptr;
    const Ptr<GenericIf> atOwner = counterpartIn(owner(), {value, tree});
    const Ptr<GenericIf> atWriter = counterpartIn(replica, {value, tree});
    if (!atOwner || !Kiv::unwrap<Ptr<Entity>>(atOwner)->parent()) return nullptr;
    byOwner.remove(*Kiv::unwrap<Ptr<Entity>>(atOwner));
    for (size_t turn = 0; turn < channels_.size(); ++turn) {
      for (Channel& channel : channels_) channel.move(channel.source, everything, everything);
    }
    ownerSent.assign(slots.size(), false);
    if (!atWriter || replica.holds(*Kiv::unwrap<Ptr<Entity>>(atWriter))) return nullptr;
    return atWriter;
  };
  // The writer's copies of what the owner has deleted; and the slots that the writer has led to
  // one of them, where its reference waits.
  std::vector<Ptr<GenericIf>> gone;
  std::vector<const Held*> ledAway;
  for (U64 turns = 20 + generator_.below(40); turns > 0; --turns) {
    size_t number = generator_.below(slots.size());
    const U64 choice = generator_.below(10);
    // Most often the owner deletes what the writer has just led a slot to.
    if (choice >= 6 && choice < 8 && !generator_.oneIn(3)) {
      std::vector<size_t> unsent;
      for (size_t each = 0; each < slots.size(); ++each) {
        if (writerSent[each]) unsent.push_back(each);
      }
      if (!unsent.empty()) number = unsent[generator_.below(unsent.size())];
    }
    const Held& slot = slots[number];
    if (choice < 4) {
      if (ownerSent[number]) continue;
      Ptr<GenericIf> referent = pickReferent(replica, slot);
      std::vector<Ptr<GenericIf>> goneFitting = gone;
      std::erase_if(goneFitting, [&](const Ptr<GenericIf>& object) {
        return !object->type()->derivesFrom(slot.attribute->type());
      });
      if (!goneFitting.empty() && generator_.oneIn(3)) {
        referent = goneFitting[generator_.below(goneFitting.size())];
        ledAway.push_back(&slot);
      } else {
        writerSent[number] = true;
      }
      set(replica.name.c_str(), *slot.at.object, slot, referent);
    } else if (choice < 6) {
      if (writerSent[number]) continue;
      set("owner", *slot.atOwner, slot, pickReferent(owner(), slot));
      ownerSent[number] = true;
    } else if (choice < 8) {
      const Ptr<GenericIf> value = valueOf(
          writerSent[number] || generator_.oneIn(2) ? *slot.at.object : *slot.atOwner, slot);
      const Ptr<GenericIf> copy = deleteReferent(value);
      if (!copy) continue;
      gone.push_back(copy);
      // The writer writes the slot again, as the refusal of its last write may be on its way back.
      if (writerSent[number] && !generator_.oneIn(3)) {
        if (generator_.oneIn(2)) moveSomeBytes(writer);
        set(replica.name.c_str(), *slot.at.object, slot, pickReferent(replica, slot));
      }
    } else {
      const std::vector<Channel*> path = pathOf(writer);
      moveSomeBytes(*path[generator_.below(path.size())]);
    }
  }
  drain();
  // What waits at the writer for what is on no link is all that differs from the owner; and so
  // does what waits at a hop that answered a refused write with its own value, when that leads to
  // an entity that the owner's host deleted: the answer cannot name it, and waits with the
  // reference until the owner's host sets it anew, as it does below.
  Contents expected = referringTree(owner());
  Contents found = referringTree(replica);
  const auto excuse = [&](const std::vector<std::string>& waiting) {
    for (const std::string& path : waiting) {
      expected.erase(path);
      found.erase(path);
    }
  };
  excuse(waitingOn(*writer.replica.link, replica));
  for (Channel* hop : pathOf(writer)) excuse(waitingOn(*hop->source.link, hop->source.forest));
  requireSame(expected, found,
              replica.name + " differs from the owner once the bytes drain, and was not told");
  // The owner's later value ends each wait for what is on no link. Where the owner has nothing
  // else to set, the writer's host sets the reference anew.
  std::ranges::sort(ledAway);
  ledAway.erase(std::ranges::unique(ledAway).begin(), ledAway.end());
  for (const Held* slot : ledAway) {
    const Ptr<GenericIf> value = valueOf(*slot->atOwner, *slot);
    std::vector<Ptr<GenericIf>> others = membersFor(owner(), *slot);
    std::erase_if(others, [&](const Ptr<GenericIf>& other) {
      return value && Kiv::unwrap<Ptr<Entity>>(other) == Kiv::unwrap<Ptr<Entity>>(value);
    });
    if (value) others.push_back(nullptr);
    if (others.empty()) {
      set(replica.name.c_str(), *slot->at.object, *slot, nullptr);
    } else {
      set("owner", *slot->atOwner, *slot, others[generator_.below(others.size())]);
    }
  }
  drain();

  // A new mount of the tree waits for what the owner has deleted while a reference leads to it,
  // and the host that serves it hears so.
  if (generator_.oneIn(2)) {
    const Held& slot = slots[generator_.below(slots.size())];
    const std::vector<Ptr<GenericIf>> members = membersFor(owner(), slot);
    if (!members.empty()) {
      set("owner", *slot.atOwner, slot, members[generator_.below(members.size())]);
      drain();
      deleteReferent(valueOf(*slot.atOwner, slot));
      drain();
    }
  }
  for (Channel& channel : channels_) {
    if (std::ranges::count(writerPath_, &channel) == 0 && generator_.oneIn(2)) {
      channel.unmount(subject);
      channel.mount(subject);
    }
  }
  mountEverything();
  for (Channel& channel : channels_) {
    const std::vector<Channel*> path = pathOf(channel);
    const auto isTold = [](const Channel* hop) { return hop->source.heardLostReferent; };
    if (!channel.isComplete(subject) && !std::ranges::any_of(path, isTold)) {
      fail(channel.replica.forest.name +
           "'s mount waits for what the owner's host deleted, and no host was told");
    }
  }
  byOwner.dropDanglingReferences();
  drain();
  const std::string state = owner().describe();
  for (Channel& channel : channels_) {
    if (!channel.isConnected()) continue;
    for (const Channel::End* end : {&channel.source, &channel.replica}) {
      for (const auto& [holder, attribute, key] : end->link->waitingReferences()) {
        fail(end->forest.name + "'s " + std::string(attribute) + "[" + std::string(key) + "] of " +
             std::string(Kiv::valueToStrep(holder->fullName())).substr(0, 200) +
             " still waits on its link to " +
             (end == &channel.source ? channel.replica : channel.source).forest.name);
      }
    }
    if (channel.isComplete()) requireSame(state, channel.replica.forest);
  }
  for (Channel& channel : channels_) channel.source.heardLostReferent = false;
  settle();
}

}  // namespace Simulation
