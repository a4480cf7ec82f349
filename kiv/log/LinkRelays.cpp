// A replica that is published onward. A mount of it, an onward mount, follows the replica's own
// mount, its feed: it completes only once the feed has, grants no more than the feed was granted,
// and ends when the feed ends or starts anew. A host that wrote to an onward mount is therefore
// either sure that the change reaches the owner, or told that the mount has ended.

#include <kiv/log/Demuxer.h>
#include <kiv/log/Link.h>
#include <kiv/log/OmissionText.h>

#include <algorithm>

namespace Kiv::NboAttrLog {
namespace {

constexpr const char* feedEndedReason = "the mount that feeds the replica has ended";
constexpr const char* feedStartedReason =
    "the replica is mounted anew, so what was written to it meanwhile may be lost";

Link& linkOf(const StreamAdapter& adapter) { return adapter.streamDemuxer()->link(); }

// A peer that may only read has no change of its own to be missing elsewhere.
bool bringsChanges(const Mount& mount) {
  return mount.isLive() && (!mount.isServed() || mount.access() == Access::writable);
}

}  // namespace

void Link::followFeeds(Mount& served) const {
  bool waits = false;
  for (const Ptr<StreamAdapter>& root :
       StreamAdapter::mountRootsOver(*served.rootEntity(), true, true)) {
    const Mount& feed = *root->mount();
    if (feed.isServed() || root->nboAttrLogOut() == out()) continue;
    waits |= !feed.isComplete();
    // Until the owner answers, what it grants is not known; should it be less, the start of the
    // feed ends the onward mount.
    if (feed.isLive()) served.narrowTo(feed.access());
  }
  served.waitForFeed(waits);
}

// An onward mount that is complete may have been written to, and the feed's first state would
// overwrite that in silence. One that is still syncing has not, and waits for the feed instead.
void Link::feedChanged(const Mount& feed, bool starts) {
  for (const Ptr<StreamAdapter>& root : StreamAdapter::mountRootsOver(*feed.rootEntity(), true)) {
    Mount& onward = *root->mount();
    if (!onward.isServed() || onward.isOn(out().get())) continue;
    const bool mayWait = starts && onward.state() == Mount::syncing &&
                         (onward.access() == Access::readOnly || feed.access() == Access::writable);
    if (mayWait) {
      onward.waitForFeed(true);
    } else {
      linkOf(*root).endOnward(onward, starts ? feedStartedReason : feedEndedReason);
    }
  }
}

void Link::feedCompleted(const Mount& feed) const {
  for (const Ptr<StreamAdapter>& root : StreamAdapter::mountRootsOver(*feed.rootEntity(), true)) {
    Mount& onward = *root->mount();
    if (!onward.isServed() || !onward.waitsForFeed()) continue;
    Link& link = linkOf(*root);
    link.followFeeds(onward);
    root->delayCompletionForDebts();
    onward.tryComplete();
  }
}

void Link::endOnward(Mount& mount, const String8& reason) {
  const Ptr<Mount> alive = &mount;
  writeRecord(out(), connectionId, RecordId::mountEnded, mount.number(), reason);
  endMount(served_, mount.number(), Mount::ended, reason);
}

// A change that one hop could not carry is missing beyond it too, in every replica of the trees
// that this link shares with others, and the text goes to each. With no root given, that is all
// the trees of this link. One that is told back goes only to the links that bring changes, as only
// a writer, or the owner, can have made the change; their replicas hold it.
void Link::spreadOmission(const String8& text, const Entity* root, bool isToldBack) {
  std::vector<Link*> others;
  const auto shareWith = [&](const Entity& tree) {
    for (const Ptr<StreamAdapter>& each : StreamAdapter::mountRootsOver(tree, false)) {
      Link& other = linkOf(*each);
      if (&other == this || (isToldBack && !bringsChanges(*each->mount()))) continue;
      if (std::ranges::find(others, &other) == others.end()) others.push_back(&other);
    }
  };
  if (root) {
    shareWith(*root);
  } else {
    for (const Mounts* mounts : {&served_, &mounts_}) {
      for (const auto& [number, mount] : *mounts) {
        if (bringsChanges(*mount)) shareWith(*mount->rootEntity());
      }
    }
  }
  for (Link* other : others) other->tellOmission(text);
}

// What the peer has not read yet bounds what it is told: beyond that, omissions wait, merged, and
// beyond as many as a mount keeps, only their number is told, once the peer reads again.
void Link::tellOmission(const String8& text) {
  if (heldOmissions_.empty() && omissionsLeftOut_ == 0 && hasRoom()) {
    return writeRecord(out(), connectionId, RecordId::omission, text);
  }
  // Found by a hash: a peer's texts may share all but their last bytes.
  if (heldOmissionTexts_.contains(std::string(text.view()))) return;
  if (heldOmissions_.size() < maxHeldOmissions) {
    heldOmissions_.push_back(text);
    heldOmissionTexts_.emplace(text.view());
  } else {
    ++omissionsLeftOut_;
  }
}

void Link::tellHeldOmissions() {
  size_t told = 0;
  for (; told < heldOmissions_.size() && hasRoom(); ++told) {
    writeRecord(out(), connectionId, RecordId::omission, heldOmissions_[told]);
  }
  for (size_t each = 0; each < told; ++each) {
    heldOmissionTexts_.erase(std::string(heldOmissions_[each].view()));
  }
  heldOmissions_.erase(heldOmissions_.begin(),
                       heldOmissions_.begin() + static_cast<ptrdiff_t>(told));
  if (heldOmissions_.empty() && omissionsLeftOut_ > 0 && hasRoom()) {
    writeRecord(out(), connectionId, RecordId::omission,
                format("%zu more changes could not be sent, while this side did not read",
                       std::exchange(omissionsLeftOut_, 0)));
  }
}

// The text names the entity by its path, as the sender's errors do, and the replica's copy has the
// same path: each mount whose root the path lies at or below keeps it, for that entity. The text
// alone is read, so what it costs is in proportion to it, whatever the trees hold. Where the
// sender's path is another, as when a root lies in a directory on one side only, the text names
// nothing here, and every tree keeps it, for as long as its mount lasts.
void Link::keepOmission(const String8& text) {
  const OmissionNames names = readOmission(text.view());
  bool isNamed = false;
  for (const Mounts* mounts : {&served_, &mounts_}) {
    for (const auto& [number, mount] : *mounts) {
      if (!bringsChanges(*mount) || names.subject.empty() ||
          !subjectIsAtOrBelow(names.subject, mount->rootSubject().view())) {
        continue;
      }
      mount->keepOmission({names.subject, names.place, text});
      isNamed = true;
    }
  }
  if (isNamed) return;
  for (const Mounts* mounts : {&served_, &mounts_}) {
    for (const auto& [number, mount] : *mounts) {
      if (bringsChanges(*mount)) mount->keepOmission({{}, {}, text});
    }
  }
}

// A text names its entity by a path that is cut to a length, so it may name several, in any of the
// link's trees, each of which kept it: it goes with the first whose value arrives. The entity's own
// path is made only if some omission names that place.
bool Link::forgetOmission(Mount& mount, const Entity& entity, const String8& place) {
  const auto isOfPlace = [&](const Mount::Omission& omission) {
    return !omission.subject.empty() && omission.place == place;
  };
  if (std::ranges::none_of(mount.omissions(), isOfPlace)) return false;
  const String8 subject = valueToStrep(entity.briefName());
  std::vector<String8> arrived;
  for (const Mount::Omission& omission : mount.omissions()) {
    if (isOfPlace(omission) && omission.subject == subject) arrived.push_back(omission.text);
  }
  if (arrived.empty()) return false;
  for (const Mounts* mounts : {&served_, &mounts_}) {
    for (const auto& [number, kept] : *mounts) {
      kept->forgetOmissions([&](const Mount::Omission& omission) {
        return std::ranges::find(arrived, omission.text) != arrived.end();
      });
    }
  }
  return true;
}

void Link::forgetOmissionsOf(Mount& mount, const Entity* entity) {
  if (!entity) return;
  const String8 subject = valueToStrep(entity->briefName());
  mount.forgetOmissions(
      [&](const Mount::Omission& omission) { return omission.subject == subject; });
}

// Ahead of the sync mode that completes the mount, so that its host has heard once it is complete.
void Link::tellOmissionsKept(const Mount& served) {
  for (const Ptr<StreamAdapter>& root : StreamAdapter::mountRootsOver(*served.rootEntity(), true)) {
    if (root->nboAttrLogOut() == out()) continue;
    for (const Mount::Omission& omission : root->mount()->omissions()) {
      if (omission.subject.empty() ||
          subjectIsAtOrBelow(omission.subject.view(), served.rootSubject().view())) {
        writeRecord(out(), connectionId, RecordId::omission, omission.text);
      }
    }
  }
}

}  // namespace Kiv::NboAttrLog
