// Two forests that change the subject at the same time, but never in conflict: a slot belongs to
// the side that writes it first, and a member that one side deletes or replaces is that side's with
// all that is in it. So the outcome is known, however the bytes are delayed.
#pragma once

#include <simulation/Changer.h>
#include <simulation/Reactors.h>

#include <array>
#include <set>

namespace Simulation {

class CoWriters {
 public:
  /// The forests must be equal. Each side writes to a new member as soon as it hears of it, be it
  /// its own or the other's.
  CoWriters(Forest& first, Forest& second, Generator& generator, U64 longTextOdds);
  ~CoWriters() { reactors_.clear(); }

  /// Side 0 or 1 tries one change, and leaves it if it would be a conflict.
  void change(size_t side);
  /// Fails unless both forests hold all that either has written.
  void requireEveryWrite() const;

 private:
  struct Side {
    Changer changer;
    std::vector<Site> sites = {};
    std::set<const Entity*> known = {};
    /// The paths of the slots that it has written, and of those among them that held a member.
    std::set<std::string> written = {};
    std::vector<std::string> replaced = {};
  };

  void watch(Side& side, const Site& site);
  void change(Side& side, const Site& site);
  bool claim(Side& side, const Slot& slot);

  Generator& generator_;
  std::array<Side, 2> sides_;
  Contents expected_;
  Reactors reactors_;
};

}  // namespace Simulation
