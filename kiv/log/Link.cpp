#include <kiv/core/ScopedValue.h>
#include <kiv/log/Demuxer.h>
#include <kiv/log/InputScope.h>
#include <kiv/log/Link.h>
#include <kiv/log/LinkBooks.h>

#include <algorithm>

namespace Kiv::NboAttrLog {

Link::Link(String8 peerName, const Limits& limits)
    : demuxer_(
          std::make_unique<Demuxer>(static_cast<LinkSide&>(*this), limits, std::move(peerName))),
      out_(demuxer_->out()),
      books_(std::make_unique<LinkBooks>(trees_, keptOmissions_)) {}

U64 Link::unknownEnums() const { return demuxer_->unknownEnums(); }

Link::~Link() {
  explainDrop();
  Link::tearDown();
  deliverErrors();
}

void Link::explainDrop() {
  if (isOpen()) explainEnd("the link was dropped");
}

void Link::close() {
  const KeepAlive alive(*this);
  const String8 unsent = unseenDebt();
  unsent.empty() ? tearDown() : fail("the link was closed" + unsent);
  deliverErrors();
}

// Each mount ends by the steps that end one mount, with the reason that it was given ahead, if any.
void Link::tearDown() {
  const KeepAlive alive(*this);
  // Releasing a root may run reactors, which must find the link empty already: the mounts are
  // held until it is.
  std::vector<Ptr<Mount>> ending = books_->all();
  for (const Ptr<Mount>& mount : ending) endMount(*mount, MountEnd::linkEnds);
  demuxer_->close();
  out()->consume(out()->bytes().size());
  heldOmissions_.clear();
  heldOmissionTexts_.clear();
  omissionsLeftOut_.clear();
  trees_ = {};
  publishedRoots_.clear();
  const auto released =
      std::tuple(std::move(ending), books_->clear(), std::exchange(publications_, {}));
}

bool Link::mayBeForUnmounted() const { return books_->hasUnmountsInFlight(); }

#ifndef NDEBUG
Link::Move::Move(const Link& link) : books_(*link.books_) { books_.beginMove(); }
Link::Move::~Move() { books_.endMove(); }
#endif

bool Link::isReceiving() const { return InputScope::isReceiving(*out()); }

void Link::receive(std::string_view bytes) {
  const KeepAlive alive(*this);
  const InputScope receiving(out());

  while (isOpen() && !bytes.empty()) {
    size_t used = 0;
    if (bytesToSkip_ > 0) {
      used = std::min(bytesToSkip_, bytes.size());
      bytesToSkip_ -= used;
    } else if (!partialRecord_.empty() || (used = takeRecord(bytes)) == 0) {
      // Only what has arrived is stored, whatever length the header claims.
      size_t wanted = MsgHeader::encodedSize;
      if (partialRecord_.size() >= wanted) wanted += Frame::decode(partialRecord_.data()).length;
      used = std::min(wanted - partialRecord_.size(), bytes.size());
      partialRecord_ += bytes.substr(0, used);
      if (takeRecord(partialRecord_) > 0) partialRecord_.clear();
    }
    bytes.remove_prefix(used);
    if (demuxer_->hasErrors()) [[unlikely]] {
      deliverErrors();
    }
  }
  if (partialRecord_.empty() && partialRecord_.capacity() > Out::minBufferSize) {
    partialRecord_.shrink_to_fit();
  }
}

// Returns how many bytes it has dealt with: none if the record is not all there yet.
[[gnu::always_inline]] inline size_t Link::takeRecord(std::string_view bytes) {
  if (bytes.size() < MsgHeader::encodedSize) return 0;
  const Frame frame = Frame::decode(bytes.data());
  if (!frame.isSound()) [[unlikely]] {
    fail("the framing of the attribute log is broken");
    return bytes.size();
  }
  if (frame.length > out()->limits().maxRecordSize) [[unlikely]] {
    const String8 text = format("a record of %u bytes is longer than the limit", frame.length);
    demuxer_->report(Error::refusedRecord, text);
    if (const Ptr<Mount> accepted = books_->takeAccepted()) rootWasNotSent(*accepted, text);
    bytesToSkip_ = frame.length;
    return MsgHeader::encodedSize;
  }
  if (bytes.size() - MsgHeader::encodedSize < frame.length) return 0;
  applyRecord(frame, bytes.substr(MsgHeader::encodedSize, frame.length));
  return MsgHeader::encodedSize + frame.length;
}

[[gnu::always_inline]] inline void Link::applyRecord(const Frame& frame, std::string_view payload) {
  const AttributeId id = frame.header.attributeId;
  In& in = *demuxer_->in();
  in.payloadIs(payload);
  const Ptr<StreamAdapter> adapter = demuxer_->adapterOf(frame.header.entityId.mirrored());
  try {
    if (adapter) [[likely]] {
      if (id == RecordId::omission) [[unlikely]] {
        // Even from a peer that may only read: it changes nothing.
        omissionArrived(in, adapter->kivNotifierEntity());
      } else if (!adapter->refusedPeerRecord(id)) {
        adapter->handleAttrDeserialization(id, {}, frame.length, nullptr);
        // An entry's arrival is its reader's to tell, which knows the key.
        if (adapter->keepsOmissions()) [[unlikely]] {
          adapter->valueArrived(id);
        }
      }
    } else if (frame.header.entityId == connectionId) {
      applyControlRecord(id, in);
    } else if (id == RecordId::omission) {
      // It crossed the entity's removal here: the words of its path are all there is, and the
      // host hears it still, as it may be of a write of its own there.
      omissionArrived(in, nullptr);
    } else {
      recordToNoEntity(frame, payload);
    }
  } catch (...) {
    demuxer_->reportCurrentException(Error::refusedRecord, adapter.get(), id);
  }
  if (in.takeNamedNothing()) [[unlikely]] {
    demuxer_->reportReferenceToNothing();
  }
  in.payloadIs({});
}

// Until it hears of an unmount, the peer goes on sending. And what answers this side's writes of an
// entity may cross its removal here, or belong to a member that was passed over as such an answer.
// An *answered* record to no entity changes nothing, so it is dropped, and nothing is kept of it:
// it crossed the removal of its holder, as an acknowledgement of this side's answers may, or it
// names nothing at all.
void Link::recordToNoEntity(const Frame& frame, std::string_view payload) {
  const AttributeId id = frame.header.attributeId;
  const EntityId sent = frame.header.entityId;
  if (id == RecordId::answered || mayBeForUnmounted()) return;
  Answers& answers = demuxer_->answers();
  if (answers.dropsRecordsTo(sent.mirrored())) {
    // A member of one that is dropped is dropped with it. Its id ends the payload.
    if (frame.header.elementMark == MsgHeader::element && payload.size() >= 2 * sizeof(U32)) {
      In& in = *demuxer_->in();
      in.skipTo(payload.size() - 2 * sizeof(U32));
      answers.dropRecordsTo(in.nextEntityId());
    }
    return;
  }
  throw AttrLogEntityException(
      format("no entity has the id %llu", static_cast<unsigned long long>(sent.value())));
}

void Link::endOfInput(const String8& failure) {
  const KeepAlive alive(*this);
  if (isOpen()) {
    const String8 unfinished = unfinishedWork() + unseenDebt();
    if (failure.empty() && unfinished.empty()) {
      explainEnd("the peer has gone");
      tearDown();
    } else {
      fail((failure.empty() ? "the peer has gone" : failure) + unfinished);
    }
  }
  deliverErrors();
}

String8 Link::unfinishedWork() const {
  for (const Ptr<Mount>& mount : books_->all()) {
    if (!mount->isComplete()) return " in the middle of mounting " + valueToStrep(mount->name());
  }
  if (demuxer_->hasFlowIns()) return " in the middle of a string";
  if (!partialRecord_.empty() || bytesToSkip_ > 0) return " in the middle of a record";
  if (!out()->bytes().empty() || demuxer_->hasFlowOutWork()) return " before all changes were sent";
  return {};
}

std::vector<WaitingReference> Link::waitingReferences() const {
  std::vector<WaitingReference> waiting;
  for (const auto& [number, mount] : books_->served()) {
    if (!mount->awaited().referent) continue;
    waiting.push_back(
        {mount->rootEntity(), mount->rootEntity()->attributeString(mount->awaited().id), {}});
  }
  for (const auto& [place, reference] : demuxer_->references().all()) {
    const StreamAdapter* adapter = demuxer_->adapterOf(place.holder);
    Entity* holder = adapter ? adapter->kivNotifierEntity() : nullptr;
    if (!holder || demuxer_->adapterOf(reference.sentAs)) continue;
    waiting.push_back({holder, holder->attributeString(place.attribute), place.keyText});
  }
  return waiting;
}

String8 Link::unseenDebt() const {
  constexpr size_t maxKeySize = 200;
  const std::vector<WaitingReference> waiting = waitingReferences();
  if (waiting.empty()) {
    const bool sleeps = std::ranges::any_of(demuxer_->adapters(), [](const auto& adapter) {
      return !adapter->isAwake() && adapter->flowOut();
    });
    return sleeps ? " while an inactive adapter holds changes" : "";
  }
  const auto& [holder, attribute, key] = waiting.front();
  return " while " + attribute +
         (key.empty() ? "" : "[" + String8(key.view().substr(0, maxKeySize)) + "]") + " of " +
         valueToStrep(holder->briefName()) + " waits for an entity that is not mounted" +
         (waiting.size() > 1 ? format(", and so do %zu more", waiting.size() - 1) : "");
}

void Link::fail(const String8& text) {
  demuxer_->report(Error::brokenLink, text);
  explainEnd(text);
  tearDown();
}

void Link::explainEnd(const String8& reason) { books_->explainEnd(reason); }

bool Link::hasOutput() const {
  return !out()->bytes().empty() || demuxer_->hasFlowOutWork() || demuxer_->hasErrors() ||
         !heldOmissions_.empty() || !omissionsLeftOut_.empty();
}

std::string_view Link::output() {
  const Ptr<Link> self = references() ? this : nullptr;
  ++outputCalls_;
  tellHeldOmissions();
  demuxer_->runFlowOuts();
  deliverErrors();
  const bool droppedByHandler = self && references() == 1;
  return droppedByHandler ? std::string_view() : out()->bytes();
}

void Link::deliverErrors() {
  if (!demuxer_->hasErrors() || deliveringErrors_) return;
  const ScopedValue delivering(deliveringErrors_, true);
  const ErrorHandler handler = errorHandler_;
  for (const Error& error : demuxer_->takeErrors()) {
    try {
      handler ? handler(error) : reportFailure(out()->peerName() + ": " + error.text);
    } catch (...) {
      reportFailure("the handler of \"" + error.text + "\" failed: " + currentExceptionText());
    }
  }
}

}  // namespace Kiv::NboAttrLog
