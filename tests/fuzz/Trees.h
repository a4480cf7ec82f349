// The trees that a fuzzer's host publishes or mounts. Root number n goes by the name "n".
#pragma once

#include <kiv/log/Link.h>
#include <support/Catalogue.h>

namespace Fuzz {

using Kiv::Entity;
using Kiv::Ptr;
using Kiv::NboAttrLog::Access;
using Kiv::NboAttrLog::Link;
using Kiv::NboAttrLog::Mount;

class Trees {
 public:
  static constexpr size_t maxRoots = 3;

  /// How many choices it takes to have every root type.
  static size_t choices();

  Trees() = default;
  Trees(const Trees&) = delete;
  Trees& operator=(const Trees&) = delete;
  /// Breaks the cycles of references, those that have left the trees too.
  ~Trees();

  /// Makes a root with all attributes written, and roots for it to refer to. The same choice gives
  /// the same trees.
  void grow(size_t choice);

  void publish(Link& link, Access access) const;
  /// Asks for as many roots as there can be, onto those that are here.
  void mount(Link& link);
  const std::vector<Ptr<Mount>>& mounts() const { return mounts_; }

  /// Makes a random change.
  void change();
  /// Hands a peer's record to a link that the trees are on.
  void receive(Link& link, const std::string& record, size_t pieceSize);
  bool mayHoldReferences() const { return !referrers_.empty(); }

  std::string describe() const;

 private:
  void noteChangeOf(Entity& entity);
  std::vector<Ptr<Entity>> roots() const;
  std::vector<Ptr<Kiv::GenericIf>> entities() const;
  Ptr<Kiv::GenericIf> someEntity(const Kiv::KivType& type);

  Support::Generator generator_{0};
  std::vector<Ptr<Entity>> grown_;
  std::vector<Ptr<Mount>> mounts_;
  std::vector<Ptr<Entity>> referrers_;
};

}  // namespace Fuzz
