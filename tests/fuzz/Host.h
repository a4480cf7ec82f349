// A process under attack: its trees, its link to the hostile peer, and a link to an honest one.
#pragma once

#include <fuzz/Input.h>
#include <fuzz/Trees.h>
#include <support/LinkPair.h>

namespace Fuzz {

/// Ends the program, so that the fuzzer keeps the input, unless the two are equal.
void requireEqual(const std::string& a, const std::string& b, const char* complaint);

class Host {
 public:
  Host();

  Trees& trees() { return trees_; }
  Link& hostileLink() { return *hostile_; }

  /// Has the honest peer mount the trees.
  void serveHonestPeer();
  /// Takes the host's steps and, unless it is `alone`, the hostile peer's records.
  void play(const Input& input, bool alone = false);

  /// Everything that the honest peer was sent.
  const std::string& honestBytes() const { return honestBytes_; }
  /// Whatever the hostile peer has made of the trees, they must still replicate.
  void requireHonestPeerConverged() const;

 private:
  void take(HostStep step);
  void drain();

  // The trees go last, when no link hears them being taken apart.
  Trees trees_;
  Trees honestTrees_;
  Support::LinkPair honest_;
  Ptr<Link> hostile_;
  std::string honestBytes_;
  bool isStalled_ = false;
};

}  // namespace Fuzz
