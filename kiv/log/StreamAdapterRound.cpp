// An adapter's round: the FlowOut that holds what it owes, a first state among it, and its turn in
// the link's queue. The demuxer runs the passes and ends the round; FlowOut.h has its states.

#include <kiv/log/Demuxer.h>
#include <kiv/log/LinkBooks.h>
#include <kiv/log/StreamAdapter.h>

namespace Kiv {

using namespace NboAttrLog;

void StreamAdapter::sendFirstState(FirstState extent) {
  Demuxer* demuxer = streamDemuxer();
  if (!demuxer) return;
  const bool isWhole = extent == FirstState::whole;
  Ptr<FlowOut> flowOut =
      flowOutIs(out_, {}, false, isWhole ? Entity::firstModelAttributeId : FlowOut::noAttribute);
  flowOut->beginFirstState(extent,
                           isMounting() ? std::optional(LinkBooks::delay(*mount())) : std::nullopt);
  flowOutChanged(std::move(flowOut));
  if (!isWhole) oweDifferences();

  // A whole state goes depth first while there is room: the FlowOut is then gone again before the
  // next is made. What differs from a new member waits for the pass, as any held change does.
  (isWhole && continueFlowOut()) ? demuxer->runPass(*this) : demuxer->postpone(*this);
}

FlowOut& StreamAdapter::makeFlowOut() {
  flowOutChanged(flowOutIs(out_, {}, false, FlowOut::noAttribute));
  return *flowOut_;
}

void StreamAdapter::scheduleFlowOut() {
  createFlowOut().askForAnotherRound();
  if (streamDemuxer() && isAwake()) streamDemuxer()->enqueue(*this);
}

void StreamAdapter::flowOutChanged(Ptr<FlowOut> flowOut) {
  endFirstState();
  flowOut_ = std::move(flowOut);
  flags_.bitsIs(AdapterFlag::directOutput, !flowOut_);
  // What owes nothing holds up no mount.
  if (!flowOut_) holdUpNoMount();
}

void StreamAdapter::holdUpNoMount() const {
  if (Demuxer* demuxer = streamDemuxer(); demuxer && demuxer->references().hasDelays()) {
    demuxer->references().delaysDel(entityId_);
  }
}

}  // namespace Kiv
