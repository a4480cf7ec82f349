// A replica that is published onward. A mount of it, an onward mount, follows the replica's own
// mount, its feed: it completes only once the feed has, grants no more than the feed was granted,
// and ends when the feed ends or starts anew. A host that wrote to an onward mount is therefore
// either sure that the change reaches the owner, or told that the mount has ended.

#include <kiv/log/Demuxer.h>
#include <kiv/log/Link.h>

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

// The attribute, and for an entry its key, which an omission names before its reason: `foo` or
// `foo['key']`. A key may hold ": " too.
String8 placeNamedBy(std::string_view named) {
  const size_t key = named.find('[');
  const size_t reason = named.find(": ");
  if (key < reason) return named.substr(0, std::min(named.find("]: ", key) + 1, named.size()));
  return named.substr(0, reason);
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
    if (!onward.isServed() || onward.out_ == out().get()) continue;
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
// that this link shares with others. With no root given, that is all the trees of this link. A
// relay that leaves out a change itself also tells the way that the change may have come by.
void Link::spreadOmission(const String8& text, const Entity* root) {
  std::vector<Link*> others;
  const auto shareWith = [&](const Entity& tree) {
    for (const Ptr<StreamAdapter>& each : StreamAdapter::mountRootsOver(tree, false)) {
      Link& other = linkOf(*each);
      if (&other != this && std::ranges::find(others, &other) == others.end()) {
        others.push_back(&other);
      }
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
  for (Link* other : others) {
    writeRecord(other->out(), connectionId, RecordId::omission, text);
  }
}

// The text names the entity as the sender's errors do, by its path, which the replica's copy has
// too. Each entity that it may name keeps it: a walk of the trees, which an error is worth. Where
// the sender's path is another, as when a root lies in a directory on one side only, the text names
// none, and every tree keeps it, for as long as its mount lasts.
void Link::keepOmission(const String8& text) {
  bool isNamed = false;
  for (const Mounts* mounts : {&served_, &mounts_}) {
    for (const auto& entry : *mounts) {
      Mount& mount = *entry.second;
      if (!bringsChanges(mount) || mount.isFullOfOmissions()) continue;
      StreamAdapter::anyAtOrBelow(*mount.rootEntity(), [&](const Entity& each) {
        // Only an entity on the log is sure to be dropped again before it goes.
        if (!StreamAdapter::find(each, out().get())) return false;
        const String8 subject = valueToStrep(each.briefName()) + ", ";
        if (!text.view().starts_with(subject.view())) return false;
        const String8 attribute = placeNamedBy(text.view().substr(subject.view().size()));
        mount.keepOmission({&each, attribute, text});
        isNamed = true;
        return false;
      });
    }
  }
  for (const Mounts* mounts : {&served_, &mounts_}) {
    for (const auto& [number, mount] : *mounts) {
      if (!isNamed && bringsChanges(*mount)) mount->keepOmission({nullptr, {}, text});
    }
  }
}

// An omission names the entity and the attribute as the sender's errors do, and an entry's its key
// too, which only the record's reader knows: it calls forgetOmission() itself.
bool Link::forgetOmissions(Mount& mount, const StreamAdapter& adapter, AttributeId id) {
  const Entity* entity = adapter.kivNotifierEntity();
  return entity && forgetOmission(mount, *entity, entity->attributeString(attributeOfRecord(id)));
}

// A text names its entity by a path that is cut to a length, so it may have named several, in any
// of the link's trees, each of which kept it: it goes with the first whose value arrives.
bool Link::forgetOmission(Mount& mount, const Entity& entity, const String8& place) {
  std::vector<String8> arrived;
  for (const Mount::Omission& omission : mount.omissions()) {
    if (omission.entity.get() == &entity && omission.attribute == place) {
      arrived.push_back(omission.text);
    }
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
  mount.forgetOmissions(
      [&](const Mount::Omission& omission) { return omission.entity.get() == entity; });
}

// Ahead of the sync mode that completes the mount, so that its host has heard once it is complete.
void Link::tellOmissionsKept(const Mount& served) {
  for (const Ptr<StreamAdapter>& root : StreamAdapter::mountRootsOver(*served.rootEntity(), true)) {
    if (root->nboAttrLogOut() == out()) continue;
    for (const Mount::Omission& omission : root->mount()->omissions()) {
      if (!omission.entity || isAtOrBelow(*omission.entity, *served.rootEntity())) {
        writeRecord(out(), connectionId, RecordId::omission, omission.text);
      }
    }
  }
}

}  // namespace Kiv::NboAttrLog
