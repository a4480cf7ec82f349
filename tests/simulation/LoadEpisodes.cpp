// The episodes that keep a link's buffer full. They too start and end with every replica equal to
// the owner.

#include <kiv/core/ScopedValue.h>
#include <simulation/CoWriters.h>
#include <simulation/Report.h>
#include <simulation/Run.h>
#include <support/Records.h>

#include <algorithm>

namespace Simulation {
namespace {

/// Gives up once the changes write nothing, be they held or none at all.
template <class Change>
void fillBuffer(const Link& link, Change change) {
  for (int inVain = 0; inVain < 20 && link.hasRoom();) {
    const size_t before = link.out()->bytes().size();
    change();
    inVain = link.out()->bytes().size() == before ? inVain + 1 : 0;
  }
}

bool isHalfSent(const Slot& slot, const Link& link) {
  const auto adapter = slot.member().place.entity().kivNboAttrLogSa(link.out());
  return adapter && adapter->flowOut();
}

/// A peer's omission: `subject` names what it could not send, and a reason follows, often long.
std::string omissionOf(const std::string& subject, Generator& generator) {
  constexpr size_t longest = 990;
  std::string text = subject + ": the peer could not send it";
  const size_t padding = generator.oneIn(2) ? generator.below(100) : 400 + generator.below(600);
  text.resize(std::min(text.size() + padding, longest), '.');
  return text;
}

}  // namespace

void Run::writeOnBothSides() {
  step("episode: both sides write different things at once, and every write survives");
  Channel& channel = channels_.front();
  channel.replica.maySend = true;
  const Kiv::ScopedValue variety(generator_.variety, generator_.variety + generator_.below(100));
  {
    CoWriters writers(owner(), channel.replica.forest, generator_, longTextOdds_);
    for (U64 stalls = 1 + generator_.below(2); stalls > 0; --stalls) {
      const size_t stalled = generator_.below(2);
      fillBuffer(*(stalled ? channel.replica : channel.source).link,
                 [&] { writers.change(stalled); });
      for (int turn = 0; turn < 10; ++turn) {
        for (int count = 0; count < 10; ++count) writers.change(generator_.below(2));
        moveSomeBytes(channel);
      }
    }
    drain();
    writers.requireEveryWrite();
  }
  settle();
}

void Run::readTooSlowly() {
  Channel& channel = channels_.front();
  const bool ownerSends = !generator_.oneIn(4);
  Channel::End& sender = ownerSends ? channel.source : channel.replica;
  Channel::End& reader = ownerSends ? channel.replica : channel.source;
  const std::vector<Site> sites = sitesOf(sender.forest);
  const std::vector<Site> copies = sitesOf(reader.forest);
  const size_t busyAt = generator_.oneIn(2) ? 0 : generator_.below(sites.size());
  const Site& busySite = sites[busyAt];
  const KivAttr* busy = changer_->pickAttribute(busySite.place);
  if (!busy) return;
  step("episode: what is busy starves nothing, though the peer reads too slowly");
  writerIs(ownerSends ? nullptr : &channel);
  mayWrite();

  // With few values the same keys are written again and again; with many, keys keep being added.
  const bool addsKeys = generator_.oneIn(2);
  const bool erasesToo = generator_.oneIn(2) || (busy->is(KivAttr::owning) && !addsKeys);
  // More than it takes to send an entry; a path lacks the padding of its key.
  const auto costOf = [&](const std::string& path, const std::string& value) {
    return 100 + path.size() + generator_.namePadding + value.size();
  };
  // An entry that is owed goes out once, with the value that it has by then. That may be larger
  // than any it had when it became owed, and it may have been deleted and added again meanwhile.
  std::map<std::string, size_t> largestCost;
  const auto noteCosts = [&](const Contents& contents) {
    for (const auto& [path, value] : contents) {
      size_t& largest = largestCost[path];
      largest = std::max(largest, costOf(path, value));
    }
  };
  noteCosts(contentsOf(busySite));
  std::optional<Slot> held;
  const auto keepBusy = [&] {
    const Kiv::ScopedValue variety(generator_.variety, U64{addsKeys ? 10'000U : 4U});
    const std::optional<Slot> changed = changer_->changeIf(
        busySite, *busy, erasesToo && generator_.oneIn(2),
        [&](const Slot& slot) { return !held || !overlap(slot.path(), held->path()); });
    if (changed) noteCosts(contentsOf(*changed));
  };

  const size_t rate = 1000 + generator_.below(8000);
  const auto takeTurn = [&] {
    channel.move(sender, rate, everything);
    fillBuffer(*sender.link, keepBusy);
    for (int count = 0; count < 3; ++count) keepBusy();
  };
  for (U64 turns = 1 + generator_.below(12); turns > 0; --turns) takeTurn();

  // The busy attribute may delete any member in it, so the held change lies in none of those.
  const auto isSafe = [&](const Site& site) {
    return !site.path.starts_with(busySite.path + std::string(busy->name()));
  };
  size_t heldAt = generator_.below(sites.size());
  if (!isSafe(sites[heldAt]) || generator_.oneIn(3)) heldAt = busyAt;
  if (const KivAttr* attribute = changer_->pickAttribute(sites[heldAt].place)) {
    held =
        changer_->changeIf(sites[heldAt], *attribute, generator_.oneIn(4), [&](const Slot& slot) {
          // A key goes out with all that were added to its collection during the same walk.
          return !busySite.path.starts_with(slot.path()) &&
                 (attribute != busy || (slot.key && !addsKeys));
        });
  }
  const Contents change = held ? contentsOf(*held) : Contents();
  const auto hasArrived = [&] {
    return !held || contentsOf(Slot{copies[heldAt], held->attribute, held->key}) == change;
  };

  const std::vector<KivType*> types = rootTypes();
  const Ptr<GenericIf> latecomer = generator_.newRoot(*types[generator_.below(types.size())]);
  generator_.fill(latecomer, 1);
  sender.link->publish("latecomer", Kiv::unwrap<Ptr<Entity>>(latecomer));
  const auto mount = reader.link->mount("latecomer");
  channel.move(reader, everything, everything);

  // At worst all that the busy attribute has held or been given is owed, and a long string
  // besides that it has dropped. While keys keep being added, those that come before the busy
  // entity's round begins are part of it too.
  const auto await = [&](size_t cost, const std::string& what, auto isThere) {
    const size_t before =
        sender.link->out()->bytes().size() + (longTextOdds_ ? limits_.maxTextSize : 0) + cost;
    // The map's entries stay where they are, and are never taken out.
    std::vector<const size_t*> owed;
    if (!addsKeys) {
      for (const auto& entry : largestCost) owed.push_back(&entry.second);
    }
    const auto bound = [&] {
      size_t bytes = before;
      if (addsKeys) {
        for (const auto& entry : largestCost) bytes += entry.second;
      } else {
        for (const size_t* largest : owed) bytes += *largest;
      }
      return 3 * bytes + 8 * limits_.bufferSize;
    };
    for (size_t read = 0, most = bound(); !isThere(); read += rate) {
      // Values that grow and keys that come raise the bound, which is slow to work out again.
      if (read > most && read > (most = bound())) fail(what + " is starved");
      takeTurn();
    }
  };
  const auto totalCostOf = [&](const Contents& contents) {
    size_t bytes = 0;
    for (const auto& [path, value] : contents) bytes += costOf(path, value);
    return bytes;
  };
  const size_t cost = totalCostOf(change) + totalCostOf(contentsOf(Site{{latecomer}, ""}));
  await(cost, "a held change", hasArrived);
  await(cost, "a mount that waits", [&] { return mount->isComplete(); });

  // Not while keys keep being added: all that an entity gains before its turn is its first state.
  if (const size_t subject = owner().subject(); ownerSends && !addsKeys && generator_.oneIn(2)) {
    channel.unmount(subject);
    channel.mount(subject);
    channel.move(reader, everything, everything);
    await(totalCostOf(contentsOf(sites.front())), "the mount of the busy tree",
          [&] { return channel.isComplete(subject); });
  }
  drain();
  channel.cut();  // Nothing else takes a publication back.
  settle();
}

// While the mount is under way members are deleted or replaced, each once, and nothing else
// changes. So each of those may be missing or whole, and all the rest is known.
void Run::completeMountUnderChanges() {
  step("episode: a mount completes with no member half sent or stale");
  Channel& channel = channels_[generator_.below(2)];
  const size_t subject = owner().subject();
  for (int count = 0; count < 2; ++count) changer_->changeOnce(subjectOf(owner()).place);
  const std::vector<Site> sites = sitesOf(owner());
  for (int count = 0; count < 2; ++count) enlarge(sites[generator_.below(sites.size())].place);
  drain();
  generator_.oneIn(2) ? channel.unmount(subject) : void(channel.cut());
  if (generator_.oneIn(3) && !isRelay(channel)) channel.replica.forest.roots[subject] = nullptr;
  drain();
  for (int count = 0; count < 20; ++count) changer_->changeOnce(owner().pick(subject, generator_));

  Contents expected = contentsOf(subjectOf(owner()));
  std::vector<Slot> members = membersBelow(subjectOf(owner()));
  std::vector<Slot> changed;
  const auto changeMember = [&] {
    const Link& link = *channel.source.link;
    std::vector<Slot> halfSent;
    std::ranges::copy_if(members, std::back_inserter(halfSent),
                         [&](const Slot& slot) { return isHalfSent(slot, link); });
    const auto& choice = generator_.oneIn(8) ? members : halfSent;
    if (choice.empty()) return;
    const Slot slot = changed.emplace_back(choice[generator_.below(choice.size())]);
    const std::string path = slot.path();
    std::erase_if(members, [&](const Slot& other) { return overlap(other.path(), path); });

    changer_->remove(slot.member().place.entity());
    if (generator_.oneIn(2)) return;
    // With room the new member would go out at once, and what is set in it be changes of their own.
    const bool isHeld = !link.hasRoom();
    changer_->rewrite(slot.site.place, *slot.attribute, slot.key);
    if (isHeld && slot.holdsMember()) enlarge(slot.member().place);
  };

  for (size_t tree = 0; tree <= subject; ++tree) channel.mount(tree);
  channel.move(channel.replica, everything, everything);
  while (!channel.isComplete(subject)) {
    require(!channel.isQuiet(), "a mount does not complete");
    if (!generator_.oneIn(4)) channel.move(channel.source, 0, 0);  // Fills the buffer again.
    if (changed.size() < 6 && generator_.oneIn(2)) changeMember();
    channel.move(channel.source, pickByteCount(), 0);
    while (channel.source.sent.size() > 0 && !channel.isComplete(subject)) {
      channel.move(channel.source, 0, channel.source.sent.bytesToNextBoundary());
    }
  }

  Contents found = contentsOf(subjectOf(channel.replica.forest));
  for (const Slot& slot : changed) {
    const Contents former = takeOut(expected, slot.path());
    const Contents member = takeOut(found, slot.path());
    if (member.empty() || member == contentsOf(slot)) continue;
    requireSame(former, member, "a complete mount holds a member that is half sent or stale");
  }
  requireSame(expected, found, "a complete mount is wrong in what has not changed");
  settle();
}

// A writable peer reports omissions of its own: of changes of entities that the tree holds, named
// as the log's errors name them and often followed by the value that they name, and of what the
// tree does not hold, some again and again. The host tells them to the other peers of the tree, of
// which one reads nothing meanwhile. What waits for that one stays within its buffer, a record
// that runs over it and the omissions that may be held back for it, and once it reads again, all
// converge. The mounts that kept an omission then start again, as they would tell it for ever.
void Run::reportOmissionsToNonReader() {
  Channel& writer = *pickWriter();
  std::vector<std::pair<Channel*, Channel::End*>> others;
  for (Channel& channel : channels_) {
    if (&channel != &writer && &channel.source.forest == &writer.source.forest) {
      others.emplace_back(&channel, &channel.source);
    }
  }
  if (writer.feed) others.emplace_back(writer.feed, &writer.feed->replica);
  if (others.empty()) return;
  const auto [stalledChannel, stalled] = others[generator_.below(others.size())];
  const Forest& peer = stalled == &stalledChannel->source ? stalledChannel->replica.forest
                                                          : stalledChannel->source.forest;
  step("episode: %s reports omissions of its own, which %s hears while %s reads nothing",
       writer.replica.forest.name.c_str(), writer.source.forest.name.c_str(), peer.name.c_str());
  writerIs(&writer);
  mayWrite();
  std::deque<Expectation> heard;
  for (Channel& channel : channels_) {
    heard.emplace_back(channel.source, Error::omittedByPeer);
    heard.emplace_back(channel.replica, Error::omittedByPeer);
  }

  // At most 100 omissions wait, each cut to 1,000 bytes, and here framed as a record.
  constexpr size_t mostHeldOmissions = size_t{100} * (1000 + 100);
  const Limits& limits = stalled->link->out()->limits();
  const size_t bound = std::max(stalled->link->out()->bytes().size(), limits.bufferSize) +
                       limits.maxRecordSize + mostHeldOmissions;
  const Forest& sender = writer.replica.forest;
  std::vector<std::string> sent;
  // Returns how many bytes it sent.
  const auto report = [&]() -> size_t {
    std::optional<Place> named;
    const KivAttr* attribute = nullptr;
    std::string text;
    if (!sent.empty() && generator_.oneIn(4)) {
      text = sent[generator_.below(sent.size())];
    } else {
      std::string subject = generator_.oneIn(2)
                                ? "a cable came loose"
                                : "'elsewhere/" + std::to_string(generator_.below(10)) + "', name";
      if (!generator_.oneIn(3)) {
        const size_t tree =
            generator_.oneIn(3) ? generator_.below(sender.roots.size()) : sender.subject();
        named = sender.pick(tree, generator_);
        attribute = changer_->pickAttribute(*named);
        if (!attribute) return 0;
        subject = std::string(Kiv::valueToStrep(named->entity().briefName())) + ", " +
                  std::string(attribute->name());
      }
      text = sent.emplace_back(omissionOf(subject, generator_));
    }
    const std::string record =
        Support::Record::control(Kiv::NboAttrLog::RecordId::omission, Support::Payload().text(text))
            .bytes();
    writer.replica.link->out()->putBytes(record);
    // Not in the trees that others refer to, whose referents would be left dangling.
    if (named && named->tree == sender.subject() && !generator_.oneIn(4)) {
      changer_->rewrite(*named, *attribute, nullptr);
    }
    return record.size();
  };

  // Beyond the bound, which all that the host tells would overrun if it waited as bytes.
  for (size_t told = 0; told <= bound;) {
    for (U64 count = 20 + generator_.below(80); count > 0; --count) told += report();
    writer.move(writer.replica, everything, everything);
    require(stalled->link->out()->bytes().size() <= bound,
            "what a host tells a peer that does not read of another's omissions piles up");
    // The others take all that they are given, so that only the one that does not read gathers.
    for (Channel& channel : channels_) {
      for (Channel::End* end : {&channel.replica, &channel.source}) {
        if (end != stalled) channel.move(*end, everything, pickByteCount());
      }
    }
  }
  drain();
  const std::string expected = owner().describe();
  for (const Channel& channel : channels_) {
    requireSame(expected, channel.replica.forest, "differs once the peer that did not read reads");
  }
  for (Channel& channel : channels_) channel.cut();
  heard.clear();
  settle();
}

void Run::enlarge(const Place& place) {
  const U64 many = changer_->manyEntries();
  const Kiv::ScopedValue variety(generator_.variety, generator_.variety + 2 * many);
  for (int count = 0; count < 3; ++count) changer_->changeOnce(place, limits_.bufferSize);
  const KivAttr* attribute = changer_->pickAttribute(place);
  if (attribute && attribute->is(KivAttr::keyed))
    changer_->changeMany(place, *attribute, many, false);
}

}  // namespace Simulation
