// Two processes and one Unix socket at a time. The configuration process owns the monitor sessions;
// the agent mounts them, and publishes a status for each. Half way through, the connection is cut.
// The program exits 0 only if both end with the same state.

#include <kiv/log/Connection.h>
#include <mirroring/Mirroring.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

using Kiv::NboAttrLog::Connection;
using namespace Mirroring;

namespace {

void say(const Kiv::String8& line) { std::cout << line + "\n" << std::flush; }

[[noreturn]] void fail(const Kiv::String8& why) {
  say("failed: " + why);
  std::_Exit(EXIT_FAILURE);
}

Kiv::Ptr<Connection> connect(int fd, const char* peer) {
  auto connection = Kiv::makePtr<Connection>(fd, peer);
  connection->errorHandlerIs([](const auto& error) { fail(error.text); });
  return connection;
}

// The host's own poll loop: the library has none.
template <class Done>
void runUntil(Connection& connection, Done done) {
  while (!done()) {
    pollfd request = connection.pollRequest();
    if (!connection.isOpen() || poll(&request, 1, 10'000) == 0) fail("the peer fell silent");
    connection.process();
  }
}

// One line that tells all that this example sets of a session.
Kiv::String8 summary(const Session& session) {
  std::ostringstream text;
  for (const auto& source : session.srcIntf()) {
    text << source->name() << " (" << source->direction() << ") ";
  }
  text << "->";
  for (const auto& target : session.targetIntf()) text << ' ' << target->name();
  if (session.truncate()) text << ", cut to " << session.truncationSize();
  return text.str();
}

// The agent. It answers each change of a session that it can see with a status that repeats it.

class SessionReactor : public Session::NotifieeConst {
 public:
  SessionReactor(const Session::PtrConst& session, SessionStatus::Ptr status)
      : status_(std::move(status)) {
    Session::NotifieeConst::notifierIs(session);
    Session::NotifieeConst::isRegisteredNotifieeIs(true);
    answer(summary(*session));
  }

  void onSrcIntf(Kiv::Name) override { report(); }
  void onTargetIntf(Kiv::Name) override { report(); }
  void onTruncate() override { report(); }
  void onTruncationSize() override { report(); }

 private:
  // A change of an attribute that the summary leaves out, such as the size of a truncation that
  // is off, shows nothing new.
  void report() {
    const Kiv::String8 seen = summary(*notifier());
    if (seen == said_) return;
    say("agent:  " + name() + " is now " + seen);
    answer(seen);
  }
  void answer(const Kiv::String8& seen) {
    said_ = seen;
    status_->truncateOperStatusIs({operStateActive, seen});
  }

  SessionStatus::Ptr status_;
  Kiv::String8 said_;
};

struct ConfigReactor : Config::NotifieeConst {
  void onSession(Kiv::Name name) override {
    if (const auto session = notifier()->session(name)) {
      say("agent:  " + name + " has appeared");
      sessions[name] = Kiv::makePtr<SessionReactor>(session, status->sessionStatusIs(name));
    } else {
      say("agent:  " + name + " has gone");
      sessions.erase(name);
      status->sessionStatusDel(name);
    }
  }

  Status::Ptr status = statusFactory("status");
  std::map<Kiv::Name, Kiv::Ptr<SessionReactor>> sessions;
};

void runAgent(const std::array<int, 2>& sockets) {
  const auto config = configFactory("config");
  const auto reactor = Kiv::makePtr<ConfigReactor>();
  reactor->notifierIs(config);
  reactor->isRegisteredNotifieeIs(true);

  for (const int fd : sockets) {
    say(fd == sockets[0] ? "agent:  connecting"
                         : "agent:  connecting again, with the same replica");
    const auto connection = connect(fd, "config");
    connection->publish("mirroring/status", reactor->status);
    connection->mount("mirroring/config", config);  // The second time, the old replica catches up.
    runUntil(*connection, [&] { return !connection->isOpen(); });
    say("agent:  the connection has ended");
  }
}

// The configuration process.

bool agentAgrees(const Config& config, const Status& status) {
  for (const auto& session : config.session()) {
    const auto answer = status.sessionStatus(session->name());
    if (!answer || answer->truncateOperStatus().reason() != summary(*session)) return false;
  }
  return status.sessionStatus().size() == config.session().size();
}

// Connects, makes the changes while connected, and hangs up once the agent has seen everything.
template <class Change>
void serve(int fd, const Config::Ptr& config, const Status::Ptr& status, Change change) {
  const auto connection = connect(fd, "agent");
  connection->publish("mirroring/config", config);
  const auto mount = connection->mount("mirroring/status", status);
  const auto inStep = [&] {
    return mount->isComplete() && agentAgrees(*config, *status) && !connection->hasOutput();
  };
  runUntil(*connection, inStep);
  change();
  runUntil(*connection, inStep);
  say(Kiv::format("config: the agent agrees on all %u sessions", config->session().size()));
}

void runConfiguration(const std::array<int, 2>& sockets) {
  const auto config = configFactory("config");
  const auto status = statusFactory("status");
  const auto span1 = config->sessionIs("span1");
  span1->srcIntfIs("Ethernet1", directionRx);
  span1->addIntf("Ethernet48");

  serve(sockets[0], config, status, [&] {
    say("config: adding span2 and span3");
    config->sessionIs("span2")->srcIntfIs("Port-Channel7", directionBoth);
    config->sessionIs("span3")->srcIntfIs("Ethernet3/1", directionTx);
  });
  say("config: the connection is cut; deleting span2");
  config->sessionDel("span2");
  serve(sockets[1], config, status, [&] {
    say("config: truncating span1 to 200 bytes");
    span1->truncationSizeIs(200);
    span1->truncateIs(true);
  });
}

}  // namespace

int main() {
  // Finding the peer is the host's business. Here, two socket pairs stand for two connections.
  std::array<int, 2> first{};
  std::array<int, 2> second{};
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, first.data()) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM, 0, second.data()) != 0) {
    fail("socketpair");
  }
  const pid_t agent = fork();
  if (agent < 0) fail("fork");
  const size_t own = agent == 0 ? 1 : 0;
  close(first[1 - own]);
  close(second[1 - own]);
  if (agent == 0) {
    runAgent({first[own], second[own]});
    return EXIT_SUCCESS;
  }
  runConfiguration({first[own], second[own]});
  int result = 0;
  if (waitpid(agent, &result, 0) != agent || result != 0) fail("the agent did not end well");
  say("both processes ended with the same state");
}
