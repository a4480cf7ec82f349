// Connections between real processes, which are killed or stopped at the worst moment.

#include <gmock/gmock.h>
#include <kiv/log/Connection.h>
#include <kiv/log/StreamAdapter.h>
#include <mirroring/Mirroring.h>
#include <support/Catalogue.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

using Kiv::Ptr;
using Kiv::NboAttrLog::Connection;
using Kiv::NboAttrLog::Error;
using Mirroring::Config;
using Support::describe;
using testing::ElementsAre;
using testing::HasSubstr;

// Only so that a fault fails the test in place of hanging it.
constexpr int patienceInSeconds = 120;

void need(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(what);
}

// Tests `done` before each poll, so bytes already handled are not waited for. It also returns when
// the connection closes, with `done` perhaps still false; a caller that depends on the condition
// must test it again, as `mountWhole` does.
template <class Done>
void runUntil(Connection& connection, Done done) {
  while (connection.isOpen() && !done()) {
    pollfd request = connection.pollRequest();
    need(poll(&request, 1, patienceInSeconds * 1000) > 0, "the peer is silent");
    connection.process();
  }
}

void runToEnd(Connection& connection) {
  runUntil(connection, [] { return false; });
}

// Returns once the peer has been sent all of the tree.
void serve(Connection& connection, const Ptr<Config>& config) {
  connection.publish("config", config);
  runUntil(connection,
           [&] { return config->kivNboAttrLogSa(connection.out()) && !connection.hasOutput(); });
}

Ptr<Config> mountWhole(Connection& connection, const Ptr<Config>& replica = nullptr) {
  const auto mount = connection.mount("config", replica);
  runUntil(connection, [&] { return mount->isComplete(); });
  need(mount->isComplete(), "the mount is not complete");
  return mount->root<Config>();
}

// A forked process, and the connection to it. It has its own copy of the test's trees.
class Peer {
 public:
  /// The process succeeds if `body(Connection&)` returns true.
  template <class Body>
  explicit Peer(Body body) {
    int ends[2];
    need(socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0, "socketpair failed");
    // Whatever the machine's default, the trees below must not fit.
    const int bufferSize = 64 * 1024;
    for (const int end : ends) setsockopt(end, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(int));
    pid_ = fork();
    need(pid_ >= 0, "fork failed");
    // Each process keeps one end. If the parent kept a copy of the child's end, the socket would
    // stay open after the child's death and `runToEnd` would see no end of input.
    close(ends[pid_ == 0 ? 0 : 1]);
    if (pid_ == 0) runChild(ends[1], body);
    connection = Kiv::makePtr<Connection>(ends[0]);
    // The handler holds `this`, which is why a Peer cannot be copied.
    connection->errorHandlerIs([this](const Error& error) { errors.emplace_back(error.text); });
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    // Zero means that `fate` has already reaped the process. `kill` with pid 0 would signal the
    // test's whole process group.
    if (pid_ == 0) return;
    signal(SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  void signal(int number) const { kill(pid_, number); }

  /// Waits until the process stops or ends.
  std::string fate() {
    int status = 0;
    need(waitpid(pid_, &status, WUNTRACED) == pid_, "waitpid failed");
    // A stopped process still has to be continued or killed, so `pid_` is kept; below, it is
    // cleared as the process is gone.
    if (WIFSTOPPED(status)) return "stopped";
    pid_ = 0;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "killed";
    // A nonzero exit code and death by another signal, such as the alarm's, both count as failed.
    return status == 0 ? "succeeded" : "failed";
  }

  std::vector<std::string> errors;
  Ptr<Connection> connection;

 private:
  // An exception from `body` meets `noexcept` and aborts the child, which `fate` reports as
  // "failed"; it cannot unwind into the child's copy of the test runner. `_exit` likewise skips
  // the exit handlers and buffered output inherited from the parent.
  template <class Body>
  [[noreturn]] static void runChild(int fd, Body body) noexcept {
    // If the test process dies, the child goes too, even while stopped, when the alarm could not
    // end it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(patienceInSeconds);
    _exit(body(*Kiv::makePtr<Connection>(fd)) ? 0 : 1);
  }

  pid_t pid_;
};

Ptr<Config> newConfig(int sessions) {
  const Ptr<Config> config = Kiv::makePtr<Config>("config");
  for (int i = 0; i < sessions; ++i) config->sessionIs(Kiv::format("s%d", i))->sessionIdIs(i);
  return config;
}

TEST(Processes, AnOwnerOutlivesAReplicaKilledInTheMiddleOfAMount) {
  const Ptr<Config> config = newConfig(4000);
  const std::string whole = describe(*config);

  Peer victim([](Connection& connection) {
    const auto mount = connection.mount("config");
    // The root alone is enough here: most of the 4000 sessions should still be on their way when
    // the process dies.
    runUntil(connection, [&] { return bool(mount->root()); });
    return raise(SIGKILL) == 0;
  });
  victim.connection->publish("config", config);
  runToEnd(*victim.connection);
  EXPECT_EQ(victim.fate(), "killed");
  EXPECT_THAT(victim.errors, ElementsAre(HasSubstr("in the middle of mounting 'config'")));
  EXPECT_TRUE(describe(*config) == whole);
  // The dead link must leave no reactor behind on the owner's tree.
  EXPECT_EQ(config->reactorCount(), 0U);

  Peer successor(
      [&](Connection& connection) { return describe(*mountWhole(connection)) == whole; });
  serve(*successor.connection, config);
  EXPECT_EQ(successor.fate(), "succeeded");
}

TEST(Processes, AReplicaOutlivesAnOwnerKilledInTheMiddleOfAString) {
  const Ptr<Config> config = newConfig(2);
  config->session("s0")->sessionAclIs("old");
  // 4 MiB against a 64 KiB send buffer: the flush below can pass on just the beginning of the
  // string before the kill.
  const Kiv::String8 longText = std::string(4 << 20, 'x');

  Peer victim([&](Connection& connection) {
    serve(connection, config);
    raise(SIGSTOP);  // Until the replica has seen its mount complete.
    // Changes the child's copy of the tree. The parent's `config` keeps "old", which the replica
    // is compared with below.
    config->session("s0")->sessionAclIs(longText);
    connection.flush();
    return raise(SIGKILL) == 0;
  });
  // Must come before `fate`: the child stops itself only after `serve`, which waits for this
  // mount.
  const Ptr<Config> replica = mountWhole(*victim.connection);
  ASSERT_EQ(victim.fate(), "stopped");
  victim.signal(SIGCONT);
  runToEnd(*victim.connection);
  EXPECT_EQ(victim.fate(), "killed");
  EXPECT_THAT(victim.errors, ElementsAre(HasSubstr("in the middle of a string")));
  EXPECT_EQ(describe(*replica), describe(*config));

  // Both changes precede the fork, so the successor's copy has them, and the old replica must
  // catch up with a new value and a deletion.
  config->session("s0")->sessionAclIs(longText);
  config->sessionDel("s1");
  Peer successor([&](Connection& connection) {
    serve(connection, config);
    runToEnd(connection);
    return true;
  });
  mountWhole(*successor.connection, replica);
  EXPECT_TRUE(describe(*replica) == describe(*config));
  EXPECT_THAT(successor.errors, ElementsAre());
}

TEST(Processes, AStoppedReplicaHoldsUpNeitherTheOwnerNorAnotherReplica) {
  constexpr int changes = 1'000'000;
  const Ptr<Config> config = newConfig(1);
  const auto session = config->session("s0");
  const auto follow = [](Connection& connection, bool stops) {
    const auto copy = mountWhole(connection)->session("s0");
    if (stops) raise(SIGSTOP);
    const auto hasAll = [&] {
      // Odd steps set the id and even ones the rate, so the last values are 999,999 and 1,000,000.
      return copy->sessionId() == changes - 1 && copy->mirrorRateLimitInBps() == changes;
    };
    runUntil(connection, hasAll);
    return hasAll();
  };
  Peer stopped([&](Connection& connection) { return follow(connection, true); });
  Peer lively([&](Connection& connection) { return follow(connection, false); });
  serve(*stopped.connection, config);
  serve(*lively.connection, config);
  ASSERT_EQ(stopped.fate(), "stopped");

  for (int i = 1; i <= changes; ++i) {
    i % 2 ? session->sessionIdIs(i) : session->mirrorRateLimitInBpsIs(i);
    if (i % 1000 != 0) continue;
    stopped.connection->process();
    lively.connection->process();
    // Unsent changes must not pile up for the stopped peer, however many are made.
    ASSERT_LE(stopped.connection->out()->bytes().size(), Kiv::NboAttrLog::Limits().bufferSize);
  }
  runToEnd(*lively.connection);
  EXPECT_EQ(lively.fate(), "succeeded");
  // The stopped peer's link is still full, so the lively one finished without waiting for it.
  EXPECT_FALSE(stopped.connection->hasRoom());

  stopped.signal(SIGCONT);
  runToEnd(*stopped.connection);
  EXPECT_EQ(stopped.fate(), "succeeded");
  EXPECT_THAT(stopped.errors, ElementsAre());
}

}  // namespace
