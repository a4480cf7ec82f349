// What a link tells its host about anything that did not work.
#pragma once

#include <kiv/core/String8.h>

namespace Kiv::NboAttrLog {

struct Error {
  enum Kind {
    refusedRecord,  ///< A peer's record did not apply as it was sent, or a reactor threw.
    refusedWrite,   ///< A local change was not sent.
    /// The peer could not send a change, so the replica lacks it; or, told back, a change of
    /// this side's went no further, so the replica holds a value that the owner does not.
    omittedByPeer,
    refusedMount,
    brokenLink,  ///< The link has ended, and not cleanly.
    endedMount,  ///< A mount can no longer follow its root. It can be mounted again.
  };

  Kind kind;
  String8 text;
};

}  // namespace Kiv::NboAttrLog
