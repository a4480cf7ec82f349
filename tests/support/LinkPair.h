// Two links in one process, with the bytes between them moved by hand.
#pragma once

#include <kiv/log/Link.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Support {

using Kiv::NboAttrLog::Link;

/// Moves at most `limit` bytes, and returns them.
inline std::string transfer(Link& from, Link& to, size_t limit = std::string::npos) {
  std::string bytes(from.output().substr(0, limit));
  from.outputSent(bytes.size());
  to.receive(bytes);
  return bytes;
}

struct LinkPair {
  explicit LinkPair(const Kiv::NboAttrLog::Limits& limits = {})
      : owner(Kiv::makePtr<Link>("replica", limits)), replica(Kiv::makePtr<Link>("owner", limits)) {
    owner->errorHandlerIs([this](const auto& error) { ownerErrors.push_back(error); });
    replica->errorHandlerIs([this](const auto& error) { replicaErrors.push_back(error); });
  }
  LinkPair(const LinkPair&) = delete;
  LinkPair& operator=(const LinkPair&) = delete;

  /// Until both sides are quiet, in steps of at most `step` bytes.
  void drain(size_t step = std::string::npos) {
    while (owner->hasOutput() || replica->hasOutput()) {
      transfer(*replica, *owner, step);
      transfer(*owner, *replica, step);
    }
  }

  std::vector<Kiv::NboAttrLog::Error> ownerErrors;
  std::vector<Kiv::NboAttrLog::Error> replicaErrors;
  Kiv::Ptr<Link> owner;
  Kiv::Ptr<Link> replica;
};

}  // namespace Support
