// What a peer could not send. A change that one hop could not carry is missing beyond it too, in
// every replica of the trees that the hop's link shares with others, and the text goes to each.
// What a report costs is in proportion to its text and to the mounts that share the trees that it
// names: the trees are found from its own path, and each tree's peers from the count that its
// mounts keep, or, for a tree of one mount, which keeps none, from the index at, above and below
// its root (KeptOmissions.h).

#include <kiv/log/Demuxer.h>
#include <kiv/log/Link.h>
#include <kiv/log/OmissionText.h>

#include <algorithm>
#include <unordered_set>

namespace Kiv::NboAttrLog {

// The peer sends an omission to the entity that it names, where the entity is on the link: the tree
// of the mount that holds it keeps it, and the text names it in this side's words. Else the text
// names the entity by its path, as the sender's errors do, and where the replica's copy has the
// same path, each tree whose root the path lies at or below keeps it, for that entity. A tree that
// the peer may only read lacks nothing of the peer's, and for a peer that may write to none of the
// link's trees nothing is looked up. Where the sender's path is another, as when a root lies in a
// directory on one side only, such a text names no tree here, and is kept for every tree, for as
// long as the link has mounts. One that is told back means that this replica holds the value, and
// is not kept.
void Link::omissionReported(const String8& text, const Entity* about) {
  const Sharing::OtherLinks& everyTree = keptOmissions_.everyTree();
  const OmissionNames names = readOmission(text.view());
  if (everyTree.mountsBringing == 0) {
    if (names.isToldBack) tellFeeds(names.subject, text, about);
    return;
  }
  std::shared_ptr<const Mount::Omission> kept;
  Sharers sharers;
  bool isNamed = false;
  forEachTreeNamed(names.subject, about, [&](KeptOmissions::Tree& tree) {
    isNamed = true;
    if (tree.sharing->tree.mountsBringing == 0) return;
    KeptOmissions::appendSharers(tree, sharers);
    if (names.isToldBack || tree.omissions.size() >= KeptOmissions::maxKept) return;
    if (!kept) {
      kept = std::make_shared<const Mount::Omission>(
          Mount::Omission{String8(names.subject), names.place, text});
    }
    KeptOmissions::keep(tree, kept);
  });
  if (!isNamed) {
    if (!names.isToldBack) keptOmissions_.keepUnnamed(text);
    keptOmissions_.appendEverySharer(sharers);
  }
  merge(sharers);
  tellEach(sharers, text, names.isToldBack, about);
}

KeptOmissions::Tree* Link::treeHolding(const Entity& entity) {
  const StreamAdapter* adapter = StreamAdapter::find(entity, out().get());
  const Mount* mount = adapter ? adapter->mount() : nullptr;
  return mount ? keptOmissions_.treeOf(*mount) : nullptr;
}

// A peer that may only read lacks nothing of its own, but tells back what waits in its replica for
// a host that may write there: that goes up, to the feeds of the entity, or of the trees that the
// text names, each once. One that names no tree goes nowhere: such a peer may send any number, and
// each is to cost the host no walk of the link's mounts.
void Link::tellFeeds(std::string_view subject, const String8& text, const Entity* about) {
  std::vector<const Entity*> tops;
  if (about && treeHolding(*about)) {
    tops.push_back(about);
  } else {
    keptOmissions_.forEachTreeOf(subject, [&](KeptOmissions::Tree& tree) {
      for (const Mount* mount : tree.mounts) {
        if (mount->isServed() && mount->rootEntity()) tops.push_back(mount->rootEntity().get());
      }
    });
    about = nullptr;
  }
  Sharers feeds;
  for (const Entity* top : tops) {
    for (const Ptr<StreamAdapter>& root : StreamAdapter::mountRootsHolding(*top, false)) {
      if (!root->mount()->isServed()) feeds.emplace_back(&linkOf(*root), true);
    }
  }
  merge(feeds);
  tellEach(feeds, text, true, about);
}

// Only a writer, or the owner, can have made the change; their replicas hold it, as the trees of
// their mounts do.
void Link::tellBack(const String8& text, const Entity& entity) {
  Sharers sharers;
  for (const Ptr<StreamAdapter>& each : StreamAdapter::mountRootsHolding(entity, false)) {
    Link& other = linkOf(*each);
    if (&other != this) sharers.emplace_back(&other, each->mount()->mayBringChanges());
  }
  merge(sharers);
  tellEach(sharers, text, true, &entity);
}

void Link::merge(Sharers& sharers) {
  std::ranges::sort(sharers);
  auto kept = sharers.begin();
  for (auto each = sharers.begin(); each != sharers.end(); ++each) {
    if (kept != sharers.begin() && std::prev(kept)->first == each->first) {
      std::prev(kept)->second |= each->second;
    } else {
      *kept++ = *each;
    }
  }
  sharers.erase(kept, sharers.end());
}

void Link::tellEach(const Sharers& sharers, const String8& text, bool isToldBack,
                    const Entity* about) {
  for (const auto& [other, mayBringChanges] : sharers) {
    if (!isToldBack || mayBringChanges) other->tellOmission(text, about);
  }
}

// What the peer has not read yet bounds what it is told: beyond that, omissions wait, merged, and
// beyond maxHeldOmissions, only their number is told, with their reason, once the peer reads
// again. One that waits keeps the id of its entity, as its record goes to it, and the mount of the
// peer's that holds it.
void Link::tellOmission(const String8& text, const Entity* about) {
  const StreamAdapter* adapter = about ? StreamAdapter::find(*about, out().get()) : nullptr;
  const EntityId to = Demuxer::omissionAddress(adapter);
  if (heldOmissions_.empty() && omissionsLeftOut_.empty() && hasRoom()) {
    return writeRecord(out(), to, RecordId::omission, text);
  }
  // Found by a hash: a peer's texts may share all but their last bytes.
  if (heldOmissionTexts_.contains(std::string(text.view()))) return;
  if (heldOmissions_.size() < maxHeldOmissions) {
    heldOmissions_.push_back({text, to, adapter ? adapter->mount() : nullptr});
    heldOmissionTexts_.emplace(text.view());
  } else {
    countLeftOut(omissionsLeftOut_, text.view());
  }
}

// Each is told to the peer as its mount stands now: one whose mount has ended since it was held
// goes nowhere, as that replica follows the tree no more and its host has heard why. One of an
// entity that has left the link goes by the words of its path.
void Link::tellHeldOmissions() {
  size_t told = 0;
  for (; told < heldOmissions_.size() && hasRoom(); ++told) {
    const HeldOmission& held = heldOmissions_[told];
    if (held.mount && !held.mount->isLive()) continue;
    const EntityId to = demuxer_->adapterOf(held.to) ? held.to : connectionId;
    writeRecord(out(), to, RecordId::omission, held.text);
  }
  for (size_t each = 0; each < told; ++each) {
    heldOmissionTexts_.erase(std::string(heldOmissions_[each].text.view()));
  }
  heldOmissions_.erase(heldOmissions_.begin(),
                       heldOmissions_.begin() + static_cast<ptrdiff_t>(told));
  if (heldOmissions_.empty() && !omissionsLeftOut_.empty() && hasRoom()) {
    for (const String8& text : leftOutTexts(std::exchange(omissionsLeftOut_, {}))) {
      writeRecord(out(), connectionId, RecordId::omission, text);
    }
  }
}

// A text names its entity by a path that is cut to a length, so it may name several, in any of the
// link's trees, each of which kept it: it goes with the first whose value arrives. The entity's own
// path is made only if some omission names that place.
bool Link::forgetOmission(Mount& mount, const Entity& entity, const String8& place) {
  const auto isOfPlace = [&](const auto& omission) { return omission->place == place; };
  if (std::ranges::none_of(mount.omissions(), isOfPlace)) return false;
  const String8 subject = valueToStrep(entity.briefName());
  std::vector<std::shared_ptr<const Mount::Omission>> arrived;
  for (const auto& omission : mount.omissions()) {
    if (isOfPlace(omission) && omission->subject == subject) arrived.push_back(omission);
  }
  if (arrived.empty()) return false;
  for (const auto& omission : arrived) {
    keptOmissions_.forEachTreeOf(omission->subject.view(), [&](KeptOmissions::Tree& tree) {
      KeptOmissions::forget(tree, omission->text);
    });
  }
  return true;
}

// Ahead of the sync mode that completes the mount, so that its host has heard once it is complete.
// What names no tree is the link's, told once however many of its mounts lie in the tree: the
// links told so far are found by a hash, as a tree may have thousands of sharers, and only those
// that keep such texts are counted.
void Link::tellOmissionsKept(const Mount& served) {
  if (!KeptOmissions::anyIsKept()) return;
  std::unordered_set<const Link*> toldUnnamed;
  const String8 subject = served.rootSubject();
  for (const Ptr<StreamAdapter>& root : StreamAdapter::mountRootsOver(*served.rootEntity(), true)) {
    if (root->nboAttrLogOut() == out()) continue;
    const Mount& other = *root->mount();
    for (const auto& omission : other.omissions()) {
      if (subjectIsAtOrBelow(omission->subject.view(), subject.view())) {
        writeRecord(out(), connectionId, RecordId::omission, omission->text);
      }
    }
    if (!other.mayBringChanges()) continue;
    // Found through what the mounts share, which is nearer at hand than the link's demuxer.
    const Link& otherLink = *other.sharing()->link;
    const std::vector<String8>& unnamed = otherLink.keptOmissions_.unnamed();
    if (unnamed.empty() || !toldUnnamed.insert(&otherLink).second) continue;
    for (const String8& text : unnamed) {
      writeRecord(out(), connectionId, RecordId::omission, text);
    }
  }
}

}  // namespace Kiv::NboAttrLog
