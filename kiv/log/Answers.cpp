#include <kiv/log/Answers.h>
#include <kiv/log/Demuxer.h>

#include <vector>

namespace Kiv::NboAttrLog {

void Answers::beginAnswering(const Place& place, Reason reason) {
  auto found = answering_.find(place);
  if (found == answering_.end()) {
    write(place, 0);
    found = answering_.try_emplace({place.holder, place.attribute, std::string(place.key)}).first;
  }
  (reason == Reason::refused ? found->second.hasRefused : found->second.isAnsweredUpstream) = true;
}

bool Answers::countReceived(const Place& place) {
  const auto found = answering_.find(place);
  if (found == answering_.end() || !found->second.isAcknowledged) return false;
  ++found->second.writes;
  return found->second.answers();
}

// The acknowledgement is the first of the peer's records that this side counts.
Answers::Acknowledgement Answers::acknowledged(const Place& place) {
  const auto found = answering_.find(place);
  if (found == answering_.end()) return Acknowledgement::untold;
  if (found->second.isAcknowledged) return Acknowledgement::repeated;
  found->second.isAcknowledged = true;
  found->second.writes = 1;
  return Acknowledgement::taken;
}

void Answers::answerOwedIs(const Place& place, bool owed) {
  if (const auto found = answering_.find(place); found != answering_.end()) {
    found->second.answerOwed = owed;
  }
}

size_t Answers::answersOwed(EntityId holder, AttributeId attribute) const {
  size_t count = 0;
  for (auto it = answering_.lower_bound(Place{holder, attribute, {}});
       it != answering_.end() && it->first.holder == holder && it->first.attribute == attribute;
       ++it) {
    count += it->second.answerOwed;
  }
  return count;
}

void Answers::numberRecordAt(const Place& place) {
  const auto found = answering_.find(place);
  if (found == answering_.end()) return;
  write(place, found->second.writes);
  found->second.answerOwed = false;
}

// The acknowledgement is the first of this side's records that the peer counts.
bool Answers::hear(const Place& place, U32 number) {
  if (const auto found = answered_.find(place); found != answered_.end()) {
    found->second.heard = number;
    return false;
  }
  write(place, 0);
  answered_.insert(
      {{place.holder, place.attribute, std::string(place.key)}, {.writes = 1, .heard = number}});
  return true;
}

void Answers::countSent(const Place& place) {
  if (const auto found = answered_.find(place); found != answered_.end()) ++found->second.writes;
}

bool Answers::isLatest(const Place& place) const {
  const auto found = answered_.find(place);
  return found == answered_.end() || found->second.heard == found->second.writes;
}

void Answers::holderDel(EntityId holder, const StreamAdapter* adapter) {
  eraseHolder(answering_, holder);
  const std::vector<Key> answered = eraseHolder(answered_, holder);
  if (answered.empty()) return;
  dropped_.insert(holder);
  if (!adapter) return;
  for (const Key& place : answered) answerWritersToo(*adapter, place.attribute, place.key, false);
}

std::vector<Answers::Key> Answers::eraseHolder(Map& map, EntityId holder) {
  std::vector<Key> erased;
  auto entry = map.lower_bound(Place{holder, 0, {}});
  while (entry != map.end() && entry->first.holder == holder) {
    erased.push_back(entry->first);
    entry = map.erase(entry);
  }
  return erased;
}

void Answers::clear() {
  answering_.clear();
  answered_.clear();
  dropped_.clear();
}

// Written at once, room or not, and by no route(): it is no change of the entity's, but a mark in
// the order of the records at the place, where the books there begin or, ahead of this side's own
// record there, how many of the peer's that record follows; so it must stand just there.
void Answers::write(const Place& place, U32 number) {
  RecordWriter record(out_, {place.holder, RecordId::answered});
  out_.put(number);
  out_.put(static_cast<U32>(place.attribute));
  out_.putBytes(place.key);
  record.end();
}

bool Answers::feedAnswers(const StreamAdapter& adapter, const Place& where,
                          bool (Answers::*test)(const Place&) const) {
  const Mount* served = adapter.mount();
  const Entity* holder = adapter.kivNotifierEntity();
  if (!served || !served->isServed() || !holder) return false;
  return StreamAdapter::findIf(*holder, [&](const StreamAdapter& fed) {
    const Mount* feed = fed.mount();
    return feed && !feed->isServed() &&
           (fed.streamDemuxer()->answers().*test)({fed.entityId(), where.attribute, where.key});
  });
}

// The answers that a relay passes on to its writers as changes could cross their next writes there
// as the answers could cross its own. So where its feed answers it, it answers them too: those of
// now at once, so that a relay among them answers its own in time, and those that mount later as
// they write there.
void Answers::answerWritersToo(const StreamAdapter& adapter, AttributeId attribute,
                               std::string_view key, bool answers) {
  const Entity* holder = adapter.kivNotifierEntity();
  if (!holder) return;
  std::vector<const StreamAdapter*> writers;
  StreamAdapter::findIf(*holder, [&](const StreamAdapter& other) {
    const Mount* served = other.mount();
    if (served && served->isServed() && served->access() == Access::writable) {
      writers.push_back(&other);
    }
    return false;
  });
  for (const StreamAdapter* writer : writers) {
    Answers& theirs = writer->streamDemuxer()->answers();
    const Place place{writer->entityId(), attribute, key};
    if (answers) {
      theirs.beginAnswering(place, Reason::answeredUpstream);
    } else if (const auto found = theirs.answering_.find(place); found != theirs.answering_.end()) {
      found->second.isAnsweredUpstream = false;
    }
  }
}

}  // namespace Kiv::NboAttrLog
