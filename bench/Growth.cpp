// Work that could turn quadratic. Each growth figure is the time per item at the larger size, over
// that at the smaller one: near 1 if the work is linear, and near the ratio of the sizes if it is
// quadratic. The refused figures are what refusing a peer's records costs the owner, the report
// figures how that of a peer's omissions grows with the roots and the peers that they concern, and
// the pair figures how it grows when the peer changes what the links share before each report.

#include <kiv/entity/Dir.h>
#include <kiv/text/Text.h>
#include <tapagg/TapAgg.h>

#include <cmath>
#include <vector>

#include "Harness.h"
#include "Sample.h"

namespace Bench {
namespace {

using namespace Mirroring;
using Kiv::U32;
using Kiv::NboAttrLog::Access;
using Kiv::NboAttrLog::Error;
using Kiv::NboAttrLog::Link;

// Records as a peer writes them: a header of five words in network order, then the payload.
class PeerRecords {
 public:
  static constexpr U32 variableLength = 1U << 24;
  static constexpr U32 fixedLength4 = 4U << 16;

  void header(U32 payloadLength, Kiv::EntityId id, Kiv::AttributeId attribute, U32 form) {
    for (const U32 value :
         {payloadLength, id.first(), id.second(), static_cast<U32>(attribute), form}) {
      word(value);
    }
  }
  void word(U32 value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_ += static_cast<char>(value >> shift);
  }
  /// To the connection itself: a request for what the host publishes under `name`.
  void mountRequest(U32 number, std::string_view name) {
    header(8 + static_cast<U32>(name.size()), Kiv::NboAttrLog::connectionId,
           Kiv::NboAttrLog::RecordId::mountRequest, variableLength);
    word(number);
    word(static_cast<U32>(name.size()));
    bytes_ += name;
  }
  void unmount(U32 number) {
    header(4, Kiv::NboAttrLog::connectionId, Kiv::NboAttrLog::RecordId::unmount, fixedLength4);
    word(number);
  }
  /// To the connection itself: a change that the peer could not send.
  void omission(std::string_view text) {
    const auto size = static_cast<U32>(text.size());
    header(4 + size, Kiv::NboAttrLog::connectionId, Kiv::NboAttrLog::RecordId::omission,
           variableLength);
    word(size);
    bytes_ += text;
  }

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

Config::Ptr emptySessions(U32 count) {
  Config::Ptr config = configFactory("config");
  for (U32 i = 0; i < count; ++i) config->sessionIs(std::to_string(i));
  return config;
}

struct Replication {
  Replication(const Config::Ptr& config, const Config::Ptr& replica) {
    owner.publish("config", config);
    peer.mount("config", replica);
    drain(peer, owner);
    drain(owner, peer);
  }

  Link owner;
  Link peer;
};

// From the front, asking for the first member anew each time.
double deleteAll(U32 count) {
  const auto config = emptySessions(count);
  const double start = nowNs();
  while (auto first = config->session().begin()) config->sessionDel(first);
  return nowNs() - start;
}

// A queue under a U32 key: the first member goes and a new one comes, at a steady size. The steps
// outnumber the members, so that the front of the table is as empty as it will get.
double queue(U32 count) {
  constexpr U32 steps = 1'000'000;
  const auto config = TapAgg::cliConfigFactory("config");
  for (U32 card = 0; card < count; ++card) config->linecardsInMixedModeIs(card, true);
  const double start = nowNs();
  for (U32 card = count; card < count + steps; ++card) {
    config->linecardsInMixedModeDel(config->linecardsInMixedMode().begin()->first);
    config->linecardsInMixedModeIs(card, true);
  }
  const double ns = nowNs() - start;
  check(config->linecardsInMixedMode().size() == count, "the queue's size");
  return ns / steps * count;
}

// Keys that differ only above their low 16 bits, and so share a bucket until the table is huge.
double collide(U32 count) {
  const auto config = TapAgg::cliConfigFactory("config");
  const double start = nowNs();
  for (U32 i = 0; i < count; ++i) config->linecardsInMixedModeIs(i << 16, true);
  const double ns = nowNs() - start;
  check(config->linecardsInMixedMode().size() == count, "the colliding keys");
  return ns;
}

double sweep(U32 count) {
  const auto replica = emptySessions(count);
  const double start = nowNs();
  const Replication replication(emptySessions(0), replica);
  const double ns = nowNs() - start;
  check(replica->session().empty(), "the sweep");
  return ns;
}

// Nearly all of the keys are held back, and go out in many passes.
double resume(U32 count) {
  const auto config = emptySessions(0);
  const auto replica = emptySessions(0);
  Replication replication(config, replica);
  const double start = nowNs();
  for (U32 i = 0; i < count; ++i) config->sessionIs(std::to_string(i));
  drain(replication.owner, replication.peer);
  const double ns = nowNs() - start;
  check(replica->session().size() == count, "the resumed send");
  return ns;
}

// Settling the peers, then members that come and go, each of which every peer hears.
double manyPeers(U32 count) {
  constexpr U32 sessions = 10;
  const auto config = sampleConfig(sessions);
  std::vector<Kiv::Ptr<Link>> links(count);
  const double start = nowNs();
  for (auto& link : links) discardOutput(*(link = serve(config)));
  check(config->session("session0")->reactorCount() == count, "every peer has its adapters");
  for (U32 i = sessions; i < 4 * sessions; ++i) {
    const auto session = addSession(*config, i);
    for (const auto& link : links) discardOutput(*link);
    check(session->reactorCount() == count, "every peer has the new member's adapters");
    config->sessionDel(session->name());
    for (const auto& link : links) discardOutput(*link);
  }
  config->sessionDelAll();
  return nowNs() - start;
}

// A root that refers to many others, each of which is a mount of its own.
class Referents {
 public:
  explicit Referents(U32 count) : mounts_(count) {
    for (U32 i = 0; i < count; ++i) {
      const auto map = TapAgg::tapAggInternalGroupToIdMapFactory();
      map->groupIdIs(i);
      root_->tapAggInternalGroupToIdMapIs(std::to_string(i), map);
      owner_.publish(std::to_string(i), map);
    }
    owner_.publish("groups", root_);
  }

  void mountRoot() { rootMount_ = mount("groups"); }
  /// One by one. Those that are mounted are unmounted first.
  void mountMaps() {
    for (U32 i = 0; i < mounts_.size(); ++i) {
      if (mounts_[i]) {
        peer_.unmount(mounts_[i]);
        exchange();
      }
      mounts_[i] = mount(std::to_string(i));
    }
  }
  void checkReferences() const {
    check(rootMount_->isComplete(), "the root's mount");
    const auto replica = rootMount_->root<TapAgg::PmapGroupConfig>();
    for (U32 i = 0; i < mounts_.size(); ++i) {
      const auto map = replica->tapAggInternalGroupToIdMap(std::to_string(i));
      check(map == mounts_[i]->root() && map->groupId() == i, "a reference");
    }
  }

 private:
  using MountPtr = Kiv::Ptr<Kiv::NboAttrLog::Mount>;

  void exchange() {
    drain(peer_, owner_);
    drain(owner_, peer_);
  }
  MountPtr mount(const std::string& name) {
    MountPtr mount = peer_.mount(name);
    exchange();
    return mount;
  }

  TapAgg::PmapGroupConfig::Ptr root_ = TapAgg::pmapGroupConfigFactory("groups");
  Link owner_;
  Link peer_;
  MountPtr rootMount_;
  std::vector<MountPtr> mounts_;
};

double mountReferents(U32 count) {
  Referents referents(count);
  const double start = nowNs();
  referents.mountRoot();
  referents.mountMaps();
  const double ns = nowNs() - start;
  referents.checkReferences();
  return ns;
}

double remountReferents(U32 count) {
  Referents referents(count);
  referents.mountRoot();
  referents.mountMaps();
  const double start = nowNs();
  referents.mountMaps();
  const double ns = nowNs() - start;
  referents.checkReferences();
  return ns;
}

void measure(const char* workload, double (*time)(U32), U32 size, U32 largerSize = 0) {
  const auto best = [&](U32 count) {
    return bestOf(3, [&] { return Figures{time(count) / count}; }).main;
  };
  report(workload, best(largerSize ? largerSize : 10 * size) / best(size), "ratio");
}

// Records of 20 bytes, the header alone, that a peer which may only read sends to the owner: to
// the root, or to a source of a session, whose refusal names the whole path down to it.
Figures refusedRecords(bool toMember) {
  constexpr U32 count = (1 << 20) / Kiv::NboAttrLog::MsgHeader::encodedSize;
  const auto config = emptySessions(1);
  const auto source = config->session("0")->srcIntfIs("Ethernet1", directionBoth);
  Replication replication(config, emptySessions(0));
  size_t refused = 0;
  replication.owner.errorHandlerIs([&](const Error& error) {
    check(error.kind == Error::refusedRecord, "a refusal");
    ++refused;
  });

  const Kiv::Entity& target = toMember ? static_cast<const Kiv::Entity&>(*source) : *config;
  const Kiv::EntityId id = target.entityId(replication.owner.out()).mirrored();
  // Removes a session, or sets the source's ACL.
  const Kiv::AttributeId attribute = toMember ? SrcIntf::Id::srcAcl : -258;
  PeerRecords records;
  for (U32 i = 0; i < count; ++i) records.header(0, id, attribute, PeerRecords::variableLength);
  const double start = nowNs();
  replication.owner.receive(records.bytes());
  const double ns = nowNs() - start;
  check(refused == count && config->session().size() == 1 && source->srcAcl().empty(),
        "every record refused");
  return {ns / static_cast<double>(records.bytes().size())};
}

// A writing peer's pairs of an omission of session1's rxSampleRate and that value, which makes the
// owner forget it: the owner's time a byte, whatever the tree holds.
double reportPairs(U32 sessions) {
  const auto config = sampleConfig(sessions);
  Link owner;
  size_t reports = 0;
  owner.errorHandlerIs([&](const Error& error) {
    check(error.kind == Error::omittedByPeer, "an omission");
    ++reports;
  });
  owner.publish("config", config, Kiv::NboAttrLog::Access::writable);
  Link peer;
  peer.mount("config");
  while (peer.hasOutput() || owner.hasOutput()) {
    drain(peer, owner);
    drain(owner, peer);
  }
  const auto session = config->session("session1");
  const Kiv::EntityId id = session->entityId(owner.out()).mirrored();
  const std::string text = std::string(valueToStrep(session->briefName()).view()) +
                           ", rxSampleRate: the record is over the limit";
  PeerRecords records;
  constexpr size_t size = 1 << 20;
  for (U32 value = 1; records.bytes().size() < size; ++value) {
    records.omission(text);
    // The value, which arrives after all.
    records.header(4, id, Mirroring::Session::Id::rxSampleRate, PeerRecords::fixedLength4);
    records.word(value);
  }
  const double start = nowNs();
  owner.receive(records.bytes());
  const double ns = nowNs() - start;
  check(reports > 0 && session->rxSampleRate() != 0 && owner.isOpen(), "every pair applied");
  return ns / static_cast<double>(records.bytes().size());
}

// Omissions of distinct changes, whose texts of 42 bytes name no entity.
std::vector<std::string> omissionReports(U32 count) {
  std::vector<std::string> reports;
  for (U32 i = 0; i < count; ++i) {
    PeerRecords records;
    records.omission("change " + std::to_string(10'000 + i) + ": the record is over the limit");
    reports.push_back(records.bytes());
  }
  return reports;
}

// The roots, small trees, are each published on the link of a peer that reports omissions, and on
// those of other peers, which mount them all and then take what they are sent: the owner's time a
// byte that it reads from the reporter or writes to a peer.
double reportedByte(U32 rootCount, U32 otherPeers, Access reporterAccess,
                    const std::vector<std::string>& reports) {
  std::vector<Config::Ptr> roots;
  for (U32 i = 0; i < rootCount; ++i) roots.push_back(configFactory("config" + std::to_string(i)));
  const auto served = [&](Access access) {
    auto link = Kiv::makePtr<Link>();
    Link peer;
    for (U32 i = 0; i < rootCount; ++i) {
      link->publish(std::to_string(i), roots[i], access);
      peer.mount(std::to_string(i));
    }
    drain(peer, *link);
    discardOutput(*link);
    return link;
  };
  const auto reporter = served(reporterAccess);
  size_t heard = 0;
  reporter->errorHandlerIs([&](const Error& error) {
    check(error.kind == Error::omittedByPeer, "an omission");
    ++heard;
  });
  std::vector<Kiv::Ptr<Link>> others;
  for (U32 i = 0; i < otherPeers; ++i) others.push_back(served(Access::readOnly));

  size_t bytes = 0;
  const double start = nowNs();
  for (const std::string& report : reports) {
    reporter->receive(report);
    bytes += report.size() + discardOutput(*reporter);
    for (const auto& other : others) bytes += discardOutput(*other);
  }
  const double ns = nowNs() - start;
  check(heard == reports.size() && reporter->isOpen(), "every omission heard");
  return ns / static_cast<double>(bytes);
}

double bestReportedByte(U32 roots, U32 otherPeers, Access reporterAccess, U32 reportCount) {
  const auto reports = omissionReports(reportCount);
  return bestOf(3,
                [&] { return Figures{reportedByte(roots, otherPeers, reporterAccess, reports)}; })
      .main;
}

using Roots = std::vector<Kiv::Ptr<Kiv::Entity>>;

// A link of the host's on which a peer, gone since, has mounted each root under its place.
Kiv::Ptr<Link> servedLink(const Roots& roots, Access access) {
  auto link = Kiv::makePtr<Link>();
  Link peer;
  for (size_t i = 0; i < roots.size(); ++i) {
    link->publish(std::to_string(i), roots[i], access);
    peer.mount(std::to_string(i));
  }
  drain(peer, *link);
  discardOutput(*link);
  return link;
}

// A pair: the peer mounts a root of its own and at once unmounts it, which changes what the links
// share, and then reports an omission. The reporter has mounted `roots`, each other peer each of
// `othersMount`, and the reporter's own root is published to it as "own".
class Pairs {
 public:
  Pairs(const Roots& roots, Access access, U32 otherPeers, const Roots& othersMount)
      : reporter_(servedLink(roots, access)) {
    reporter_->publish("own", configFactory("own"), access);
    reporter_->errorHandlerIs([this](const Error& error) {
      check(error.kind == Error::omittedByPeer, "an omission");
      ++heard_;
    });
    for (U32 i = 0; i < otherPeers; ++i) {
      others_.push_back(servedLink(othersMount, Access::readOnly));
    }
  }

  /// The host's time a pair, each with a report whose text begins with `subject`, over 500 pairs
  /// or as many as take five seconds. If `readsBetween`, the reporter reads the answers after each
  /// pair; else each mount after the first waits its turn, and is unmounted before it starts. The
  /// other peers read all that they are told, which must be something just if `toldOthers`.
  double time(const std::string& subject, bool readsBetween, bool toldOthers) {
    constexpr U32 most = 500;
    constexpr double longest = 5e9;
    std::vector<std::string> pairs;
    for (U32 i = 0; i < most; ++i) {
      PeerRecords records;
      const U32 number = 1'000'000 + i;
      records.mountRequest(number, "own");
      records.unmount(number);
      records.omission(subject + ", change " + std::to_string(10'000 + i) + ": over the limit");
      pairs.push_back(records.bytes());
    }
    size_t told = 0;
    U32 count = 0;
    const double start = nowNs();
    while (count < most && nowNs() - start < longest) {
      reporter_->receive(pairs[count++]);
      if (readsBetween) discardOutput(*reporter_);
      for (const auto& other : others_) told += discardOutput(*other);
    }
    discardOutput(*reporter_);
    const double ns = nowNs() - start;
    check(heard_ == count && reporter_->isOpen(), "every pair applied");
    check((told > 0) == toldOthers, "the other peers told just what they lack");
    return ns / count;
  }

 private:
  Kiv::Ptr<Link> reporter_;
  std::vector<Kiv::Ptr<Link>> others_;
  size_t heard_ = 0;
};

// The trees are small roots, each mounted by the reporter and by each other peer, and the report
// names none of them. Taking down the 170,000 mounts of the largest is not part of the work, and
// takes longer than the pairs: they are left to the end of the process.
double treePairs(U32 trees, U32 otherPeers, Access access, bool readsBetween) {
  Roots roots;
  for (U32 i = 0; i < trees; ++i) roots.push_back(configFactory("config" + std::to_string(i)));
  auto* const pairs = new Pairs(roots, access, otherPeers, roots);
  return pairs->time("'elsewhere'", readsBetween, access == Access::writable);
}

// As many roots, each named "config" and so all of one path, which the report names.
double pathPairs(U32 count) {
  Roots roots;
  for (U32 i = 0; i < count; ++i) roots.push_back(configFactory("config"));
  return Pairs(roots, Access::writable, 1, roots).time("'config'", true, true);
}

// A tree in a directory, as the guide makes one, whose first session another peer mounts: the
// report names the tree.
double sessionPairs(U32 sessions) {
  const auto lab = Kiv::makePtr<Kiv::Dir>("lab");
  const auto config = Kiv::dynamicCast<Config>(
      Kiv::Ptr<Kiv::Entity>(lab->newEntity("Mirroring::Config", "config")));
  for (U32 i = 0; i < sessions; ++i) config->sessionIs(std::to_string(i));
  return Pairs({config}, Access::writable, 1, {config->session("0")})
      .time(std::string(valueToStrep(config->briefName()).view()), true, true);
}

// A root that `sharers` writable links of the host share, each mounted by a peer gone since, and
// one more link on which a peer mounts it and unmounts it again: the host's time a cycle, for each
// sharer. Only the host's calls are timed, in rounds of about as much work at any size, and the
// best of five counts.
double sharedMountCycles(U32 sharers, Access access) {
  constexpr U32 rounds = 5;
  const U32 cycles = std::max<U32>(20, 64'000 / sharers);
  const Roots root{emptySessions(3)};
  std::vector<Kiv::Ptr<Link>> others;
  for (U32 i = 0; i < sharers; ++i) others.push_back(servedLink(root, Access::writable));
  Link host;
  host.publish("0", root.front(), access);
  Link peer;
  double hostNs = 0;
  const auto timed = [&](auto call) {
    const double start = nowNs();
    const auto result = call();
    hostNs += nowNs() - start;
    return result;
  };
  const auto exchange = [&] {
    while (peer.hasOutput()) {
      const std::string_view bytes = peer.output();
      timed([&] { return (host.receive(bytes), true); });
      peer.outputSent(bytes.size());
    }
    while (timed([&] { return host.hasOutput(); })) {
      const std::string_view bytes = timed([&] { return host.output(); });
      peer.receive(bytes);
      host.outputSent(bytes.size());
    }
  };
  double best = std::numeric_limits<double>::max();
  for (U32 round = 0; round < rounds; ++round) {
    hostNs = 0;
    for (U32 cycle = 0; cycle < cycles; ++cycle) {
      const auto mount = peer.mount("0");
      exchange();
      check(mount->isComplete(), "the mount of the shared root");
      peer.unmount(mount);
      exchange();
    }
    best = std::min(best, hostNs / cycles / sharers);
  }
  check(host.isOpen() && others.back()->isOpen(), "the host's links");
  return best;
}

/// Per tenfold step, from 10 to 10,000.
double pairGrowth(const std::function<double(U32)>& time) {
  const auto best = [&](U32 size) { return bestOf(3, [&] { return Figures{time(size)}; }).main; };
  return std::cbrt(best(10'000) / best(10));
}

}  // namespace

void measureGrowth() {
  measure("delete_growth", deleteAll, 20'000);
  measure("sweep_growth", sweep, 20'000);
  measure("resume_growth", resume, 20'000);
  measure("peers_growth", manyPeers, 100);
  const auto bestReport = [](U32 sessions) {
    return bestOf(3, [&] { return Figures{reportPairs(sessions)}; }).main;
  };
  const double reportByte = bestReport(1000);
  report("report_growth", reportByte / bestReport(100), "ratio");
  report("report_byte", reportByte, "ns");
  measure("referents_growth", mountReferents, 2000);
  measure("remount_growth", remountReferents, 2000);
  measure("queue_growth", queue, 10'000, 1'000'000);
  measure("collision_growth", collide, 1000, 30'000);
  report("refused_byte", bestOf(3, [] { return refusedRecords(false); }).main, "ns");
  report("refused_member_byte", bestOf(3, [] { return refusedRecords(true); }).main, "ns");
  // Per tenfold step of the roots on the reporting link, from 1 to 1,000, with one other peer.
  const auto rootsGrowth = [](Access reporter) {
    return std::cbrt(bestReportedByte(1000, 1, reporter, 1000) /
                     bestReportedByte(1, 1, reporter, 1000));
  };
  report("report_roots_growth", rootsGrowth(Access::writable), "ratio");
  // As many omissions as above, so that the one walk of the trees after the mounts changed, which
  // learns their peers, counts no more here than there.
  report("report_peers_growth",
         bestReportedByte(1000, 64, Access::writable, 1000) /
             bestReportedByte(1000, 1, Access::writable, 1000),
         "ratio");
  report("report_reader_growth", rootsGrowth(Access::readOnly), "ratio");
  report("pair_trees_growth",
         pairGrowth([](U32 trees) { return treePairs(trees, 16, Access::writable, true); }),
         "ratio");
  report("pair_sessions_growth", pairGrowth(sessionPairs), "ratio");
  report("pair_waiting_growth",
         pairGrowth([](U32 trees) { return treePairs(trees, 1, Access::writable, false); }),
         "ratio");
  report("pair_reader_growth",
         pairGrowth([](U32 trees) { return treePairs(trees, 1, Access::readOnly, true); }),
         "ratio");
  report("pair_paths_growth", pairGrowth(pathPairs), "ratio");
  // At 3,200 sharers over 320, and the time a sharer at 3,200, for a writable mount and for one
  // that may only be read.
  for (const auto& [name, mode] :
       {std::pair{"mount", Access::writable}, std::pair{"mount_reader", Access::readOnly}}) {
    const Access access = mode;
    const auto best = [access](U32 sharers) {
      return bestOf(3, [&] { return Figures{sharedMountCycles(sharers, access)}; }).main;
    };
    const double large = best(3200);
    report(std::string(name) + "_sharers_growth", large / best(320), "ratio");
    report(std::string(name) + "_sharer", large, "ns");
  }
}

}  // namespace Bench
