// Changes and whole trees on their way to a replica in another process.

#include <vector>

#include "Harness.h"
#include "Sample.h"

namespace Bench {
namespace {

using namespace Mirroring;
using Kiv::U32;

constexpr int runs = 10;
constexpr U32 changeCount = 1'000'000;
constexpr U32 latencyCount = 2000;

// The owner's half of a mount that the replica has yet to ask for.
void sendTree(const End& end, const Config::Ptr& config) {
  end.connection().publish("config", config);
  // The config gains a reactor once the peer's request has been processed, so this waits for the
  // mount.
  end.runUntil([&] { return config->reactorCount() > 0; });
  end.flushAll();
}

Config::Ptr receiveTree(const End& end) {
  const auto mount = end.connection().mount("config");
  end.runUntil([&] { return mount->isComplete(); });
  return mount->root<Config>();
}

Figures streamOwner(const End& end) {
  const auto config = sampleConfig(1);
  const auto session = config->session("session0");
  sendTree(end, config);
  // Blocks until the replica's reactor is registered, or its count would miss the first changes.
  end.hear();

  auto& connection = end.connection();
  const double start = nowNs();
  for (U32 i = 1; i <= changeCount; ++i) {
    // The replica waits for changeCount separate notifications. A change merged with a later one
    // would leave its count short for good, so writing pauses until there is room.
    if (!connection.hasRoom()) [[unlikely]] {
      connection.flush();
      end.runUntil([&] { return connection.hasRoom(); });
    }
    session->rxSampleRateIs(i);
  }
  end.flushAll();
  // The clock stops only after this answer, so the figure covers delivery and not just writing.
  check(end.hear() == changeCount, "the replica's last value");
  const double ns = (nowNs() - start) / changeCount;

  // The replica has confirmed the last change and this one is not flushed, so the output holds the
  // bytes of a single change.
  session->rxSampleRateIs(0);
  return {ns, static_cast<double>(connection.output().size())};
}

void streamReplica(const End& end) {
  const auto session = receiveTree(end)->session("session0");
  const auto reactor = CountingReactor::on(session);
  end.tell(0);
  end.runUntil([&] { return reactor->count == changeCount; });
  end.tell(session->rxSampleRate());
}

struct Stopwatch : Session::NotifieeConst {
  void onRxSampleRate() override { heardAt = nowNs(); }

  double heardAt = 0;
};

Figures latencyOwner(const End& end) {
  const auto config = sampleConfig(1);
  const auto session = config->session("session0");
  sendTree(end, config);
  end.hear();

  std::vector<double> delays;
  for (U32 i = 1; i <= latencyCount; ++i) {
    const double start = nowNs();
    // One change is under way at a time, since hear() waits for its answer. That answer is the
    // time at which the replica was notified, so the way back is not counted.
    session->rxSampleRateIs(i);
    end.connection().flush();
    delays.push_back(end.hear() - start);
  }
  std::ranges::sort(delays);
  // The median, which a few slow changes hardly move: of 2000 sorted delays, the one at index
  // 1000.
  return {delays[delays.size() / 2]};
}

void latencyReplica(const End& end) {
  const auto session = receiveTree(end)->session("session0");
  const auto stopwatch = Kiv::makePtr<Stopwatch>();
  stopwatch->notifierIs(session);
  stopwatch->isRegisteredNotifieeIs(true);
  end.tell(0);
  for (U32 i = 1; i <= latencyCount; ++i) {
    // The owner sends i + 1 only after the answer to i, so the value cannot skip past the one
    // awaited.
    end.runUntil([&] { return session->rxSampleRate() == i; });
    end.tell(stopwatch->heardAt);
  }
}

// The clock runs from the replica's request until it holds the tree.
Figures mountOnce(U32 sessions) {
  return betweenProcesses(
      [&](const End& end) {
        // The tree is built before the clock starts. The first signal says that the replica is
        // ready, the next releases it to mount, and the last says that its tree is complete.
        const auto config = sampleConfig(sessions);
        end.hear();
        const double start = nowNs();
        end.tell(0);
        sendTree(end, config);
        end.hear();
        return Figures{nowNs() - start};
      },
      [&](const End& end) {
        end.tell(0);
        end.hear();
        const auto config = receiveTree(end);
        end.tell(0);
        // Runs after the last signal, so the check is not timed.
        checkSample(*config, sessions);
      });
}

}  // namespace

void measureTransfers() {
  const Figures stream = bestOf(runs, [] { return betweenProcesses(streamOwner, streamReplica); });
  report("stream", stream.main, "ns");
  report("stream_size", stream.other, "bytes");
  report("stream_latency",
         isolated([] { return betweenProcesses(latencyOwner, latencyReplica); }).main, "ns");

  const double small = bestOf(runs, [] { return mountOnce(sessionCount); }).main;
  const double large = bestOf(runs, [] { return mountOnce(10 * sessionCount); }).main;
  report("mount", small / 1e6, "ms");
  // Time per session in the large tree over that in the small one: 1 if mounting is linear. With
  // 20 ms and 240 ms, it would be 1.2.
  report("mount_growth", large / 10 / small, "ratio");
  report("mount_size", static_cast<double>(discardOutput(*serve(sampleConfig(sessionCount)))),
         "bytes");
}

}  // namespace Bench
