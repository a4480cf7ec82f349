#include <fuzz/Host.h>
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace Fuzz {
namespace {

using Kiv::NboAttrLog::Out;

// The lowest limits, so that a small input reaches them.
constexpr Kiv::NboAttrLog::Limits limits{
    .bufferSize = Out::minBufferSize, .maxRecordSize = Out::maxMessageSize(), .maxTextSize = 200};

// A record of some thirty bytes may make an entity, here and at the honest peer.
constexpr size_t memoryPerByte = 200;
constexpr size_t memoryForNothing = size_t{1} << 20;

[[noreturn]] void fail(const std::string& complaint) {
  std::cerr << complaint << std::endl;
  std::abort();
}

}  // namespace

void requireEqual(const std::string& a, const std::string& b, const char* complaint) {
  if (a != b) fail(a + "\n--- against ---\n" + b + "\n" + complaint);
}

Host::Host() : hostile_(Kiv::makePtr<Link>("hostile", limits)) {
  hostile_->errorHandlerIs([](const Kiv::NboAttrLog::Error& error) {
    if (error.text.empty()) fail("an error has no text");
  });
}

void Host::serveHonestPeer() {
  trees_.publish(*honest_.owner, Access::readOnly);
  honestTrees_.mount(*honest_.replica);
  drain();
  honest_.ownerErrors.clear();  // It has asked for roots that may not be there.
  honest_.replicaErrors.clear();
}

void Host::play(const Input& input, bool alone) {
  size_t allowance = __sanitizer_get_current_allocated_bytes() + memoryForNothing;
  for (const std::string& record : input.records) {
    const MsgHeader header = headerOf(record);
    if (header.entityId == Kiv::EntityId()) {
      take(HostStep(static_cast<U8>(header.attributeId) % U8(HostStep::count)));
    } else if (!alone) {
      trees_.receive(*hostile_, record, input.options & Input::splitsRecords ? 7 : record.size());
    }
    drain();
    allowance += memoryPerByte * record.size();
  }
  if (__sanitizer_get_current_allocated_bytes() > allowance) fail("too much memory is in use");
  take(HostStep::resume);
  drain();
  hostile_->endOfInput();
}

void Host::take(HostStep step) {
  if (step == HostStep::change) return trees_.change();
  if (step == HostStep::unmount) {
    if (!trees_.mounts().empty()) hostile_->unmount(trees_.mounts().front());
    return;
  }
  isStalled_ = step == HostStep::stall;
  // As if the peer had left this much unread.
  if (isStalled_ && hostile_->isOpen() && hostile_->hasRoom()) {
    hostile_->out()->putBytes(std::string(Out::maxMessageSize(), '\0'));
  }
}

void Host::drain() {
  while (!isStalled_ && hostile_->hasOutput()) hostile_->outputSent(hostile_->output().size());
  while (honest_.owner->hasOutput() || honest_.replica->hasOutput()) {
    Support::transfer(*honest_.replica, *honest_.owner);
    const std::string bytes(honest_.owner->output());
    honest_.owner->outputSent(bytes.size());
    honestBytes_ += bytes;

    Input sent;
    sent.append(bytes);
    for (const std::string& record : sent.records) {
      honestTrees_.receive(*honest_.replica, record, record.size());
    }
  }
}

// A referent may have left its tree, and a refusal is reported; neither has to converge. An
// omission that the hostile peer reports is passed on to the honest one, which lacks nothing for
// it: what this host itself leaves out, it hears of.
void Host::requireHonestPeerConverged() const {
  const auto isPassedOn = [](const Kiv::NboAttrLog::Error& error) {
    return error.kind == Kiv::NboAttrLog::Error::omittedByPeer;
  };
  if (trees_.mayHoldReferences() || !honest_.ownerErrors.empty() ||
      !std::ranges::all_of(honest_.replicaErrors, isPassedOn)) {
    return;
  }
  requireEqual(trees_.describe(), honestTrees_.describe(), "the honest peer has diverged");
}

}  // namespace Fuzz
