// Both ends of a socket pair in one process.

#include <fcntl.h>
#include <kiv/log/Connection.h>
#include <netinet/in.h>
#include <support/Mirror.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

using namespace Mirroring;
using namespace Support;
using Kiv::NboAttrLog::Connection;
using testing::ElementsAre;
using testing::IsEmpty;

// Runs two connections against each other over a socket pair, or a pseudo-terminal, in one process
// and one thread. owner publishes config as writable and replica mounts it; after that, bytes move
// when a test calls flush() or process(), or settle(), which lets poll decide. Tests use this to
// stop one side at a chosen moment and look at what the other does. What the error handlers are
// told collects in ownerErrors and replicaErrors. A connection owns its descriptor and closes it,
// whereas one that is refused stays with the caller.
class Connections : public testing::Test {
 protected:
  void SetUp() override {
    // Whoever started the tests may have had the signal ignored, which would hide it.
    formerHandler_ = std::signal(SIGPIPE, SIG_DFL);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int small = 4096;  // Most writes will be short.
    ASSERT_EQ(setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    connect();
  }
  // Needs fds and config to be set. It may be called again with new ones: the assignments then let
  // go of the earlier connections. The mount is only asked for here and completes once both sides
  // have been served.
  void connect() {
    owner = Kiv::makePtr<Connection>(fds[0]);
    replica = Kiv::makePtr<Connection>(fds[1]);
    owner->errorHandlerIs([this](const Error& error) { ownerErrors.push_back(error); });
    replica->errorHandlerIs([this](const Error& error) { replicaErrors.push_back(error); });
    owner->publish("config", config, Access::writable);
    mount = replica->mount("config");
  }
  void TearDown() override { std::signal(SIGPIPE, formerHandler_); }

  /// Serves only what poll reports, until it reports nothing.
  void settle(std::initializer_list<Ptr<Connection>> connections) {
    // The limit turns a connection that keeps asking for events it does not use up, such as
    // POLLOUT with nothing to write, into a failure instead of a hang.
    for (int turn = 0; turn < 100'000; ++turn) {
      bool wasBusy = false;
      for (const auto& connection : connections) {
        pollfd request = connection->pollRequest();
        // poll skips a descriptor of -1, which is what a closed connection gives, so that one
        // counts as quiet.
        if (poll(&request, 1, 0) <= 0) continue;
        connection->process();
        wasBusy = true;
      }
      if (!wasBusy) return;
    }
    FAIL() << "the poll loop spins";
  }
  void settle() { settle({owner, replica}); }

  Config::Ptr config = configFactory("config");
  int fds[2] = {};
  std::vector<Error> ownerErrors;
  std::vector<Error> replicaErrors;
  Ptr<Connection> owner;
  Ptr<Connection> replica;
  Ptr<Kiv::NboAttrLog::Mount> mount;

 private:
  void (*formerHandler_)(int) = nullptr;
};

TEST_F(Connections, APeerThatStopsReadingBlocksNothingAndCatchesUp) {
  settle();
  // Twenty sessions get five values each, 4 MB in all, against a small send buffer. Session s3,
  // for one, is set at i = 3, 23, 43, 63 and 83 and ends with the letter for 83 % 26 = 5, an f.
  // Serving the owner alone must return each time although nobody reads.
  for (int i = 0; i < 100; ++i) {
    config->sessionIs(Kiv::format("s%d", i % 20))->destIntfIs(longText(40'000, 'a' + i % 26));
    settle({owner});
  }
  EXPECT_TRUE(owner->pollRequest().events & POLLOUT);
  settle();
  EXPECT_TRUE(describe(*mount->root()) == describe(*config));
  // With all of it sent, the owner must stop asking for POLLOUT, which an idle socket would grant
  // at once and for ever.
  EXPECT_EQ(owner->pollRequest().events, POLLIN);
  EXPECT_TRUE(ownerErrors.empty() && replicaErrors.empty());
}

TEST_F(Connections, ABusyAttributeStarvesNothingElse) {
  const auto busy = config->sessionIs("busy");
  const auto other = config->sessionIs("other");
  settle();
  // Fills the owner's output first, so that the change of other and the new mount have to wait
  // behind the busy attribute.
  int count = 0;
  while (owner->hasRoom()) busy->sessionIdIs(++count);
  other->truncateIs(true);
  owner->publish("empty", statusFactory("empty"));
  const auto empty = replica->mount("empty");
  for (int turn = 0; turn < 100; ++turn) {
    replica->process();
    // The busy attribute changes again before each turn of the owner, so it is never done; the
    // other two must get through within the 100 turns all the same.
    for (int i = 0; i < 1000; ++i) busy->sessionIdIs(++count);
    owner->process();
  }
  EXPECT_TRUE(mount->root<Config>()->session("other")->truncate());
  EXPECT_TRUE(empty->isComplete());
}

TEST_F(Connections, WhatAPeerSentBeforeItWentStillAppliesAndTheEndIsClean) {
  settle();
  mount->root<Config>()->sessionIs("last");
  // Puts the change into the socket before the close, so the owner finds it there ahead of the end
  // of the stream.
  replica->flush();
  replica->close();
  settle();
  EXPECT_TRUE(config->session("last"));
  EXPECT_THAT(ownerErrors, IsEmpty());
  EXPECT_EQ(owner->pollRequest().fd, -1);
  // fcntl fails on a closed descriptor, so this shows that both connections closed their own.
  for (const int fd : fds) EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(config->reactorCount(), 0U);
}

TEST_F(Connections, WritingToAPeerThatHasGoneIsAnErrorAndNoSignal) {
  settle();
  replica->close();
  config->sessionIs("s");
  // The peer's end is closed, so this write fails. SetUp restored the default action of SIGPIPE,
  // which would end the process if the write raised it.
  owner->flush();
  settle();
  EXPECT_FALSE(owner->isOpen());
  EXPECT_THAT(ownerErrors, ElementsAre(IsError(Error::brokenLink, "before all changes were sent")));
}

TEST_F(Connections, APeerThatOnlyStopsListeningEndsTheConnectionToo) {
  settle();
  // The replica's end stays open and sends no end of stream, so the owner can learn of this from
  // its own write alone.
  shutdown(fds[1], SHUT_RD);
  config->sessionIs("s");
  settle({owner});
  EXPECT_FALSE(owner->isOpen());
  EXPECT_THAT(ownerErrors, ElementsAre(IsError(Error::brokenLink, "cannot write")));
}

TEST_F(Connections, AFailedWriteEndsTheConnectionEvenIfPollHasNothingMoreToSay) {
  settle();
  // Far more than the send buffer takes, so the owner still has output left when the peer stops
  // listening. The one call of process() then meets the failed write, and that has to be enough.
  config->sessionIs("s")->destIntfIs(longText(100'000));
  settle({owner});
  shutdown(fds[1], SHUT_RD);
  owner->process();
  settle({owner});
  EXPECT_FALSE(owner->isOpen());
  EXPECT_THAT(ownerErrors, ElementsAre(IsError(Error::brokenLink, "cannot write")));
}

// In its default mode a terminal line echoes bytes, and changes some, which breaks the framing.
TEST_F(Connections, ATerminalLineServesAsWellAsASocketOnceItIsRaw) {
  for (const bool isRaw : {true, false}) {
    // The connections made in SetUp own the socket pair and close it when connect() replaces them,
    // so fds can be overwritten. O_NOCTTY keeps the line from becoming the controlling terminal of
    // the tests.
    fds[0] = posix_openpt(O_RDWR | O_NOCTTY);
    if (fds[0] < 0 || unlockpt(fds[0]) != 0) GTEST_SKIP() << "there are no pseudo-terminals";
    fds[1] = open(ptsname(fds[0]), O_RDWR | O_NOCTTY);
    if (isRaw) {
      termios mode{};
      ASSERT_EQ(tcgetattr(fds[1], &mode), 0);
      cfmakeraw(&mode);
      ASSERT_EQ(tcsetattr(fds[1], TCSANOW, &mode), 0);
    }
    config = configFactory("config");
    ownerErrors.clear();
    replicaErrors.clear();
    connect();
    config->sessionIs("s")->destIntfIs(longText(100'000));
    while (!mount->isComplete() && owner->isOpen() && replica->isOpen()) {
      pollfd requests[] = {owner->pollRequest(), replica->pollRequest()};
      // A line that stalls fails here after 30 seconds instead of hanging. Both sides are then
      // served whichever of them was ready.
      ASSERT_GT(poll(requests, 2, 30'000), 0);
      owner->process();
      replica->process();
    }
    if (isRaw) {
      EXPECT_TRUE(describe(*mount->root()) == describe(*config));
      EXPECT_TRUE(ownerErrors.empty() && replicaErrors.empty());
    } else {
      EXPECT_FALSE(mount->isComplete());
      // Either side may be the one that notices the broken framing, so their errors are searched
      // together.
      ownerErrors.insert(ownerErrors.end(), replicaErrors.begin(), replicaErrors.end());
      EXPECT_THAT(ownerErrors,
                  testing::Contains(
                      IsError(Error::brokenLink, "the framing of the attribute log is broken")));
    }
  }
}

TEST_F(Connections, AReactorMayFlushUnmountCloseOrDropItsConnection) {
  // Each of these runs inside replica->process(), while the connection is still applying what it
  // read. The last one drops the connection itself.
  const std::function<void()> answers[] = {
      [this] { replica->flush(); },
      [this] { replica->unmount(mount); },
      [this] { replica->close(); },
      [this] { replica = nullptr; },
  };
  for (const auto& answer : answers) {
    config = configFactory("config");
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    connect();
    settle();
    const auto reactor = listener<ConfigHearing>(mount->root());
    reactor->answer = answer;
    for (const char* name : {"a", "b"}) config->sessionIs(name)->sessionIdIs(1);
    owner->flush();
    // Called on the bare pointer, so the call holds no reference of its own when the last answer
    // clears replica.
    replica.get()->process();
    EXPECT_TRUE(mount->root<Config>()->session("a"));
    EXPECT_THAT(replicaErrors, IsEmpty());
  }
}

TEST_F(Connections, AReactorThatCallsProcessIsToldWhatItDid) {
  settle();
  const auto reactor = listener<ConfigHearing>(mount->root());
  // The exception is caught within the reactor, so the outer process() goes on and still applies
  // the session.
  reactor->answer = [&] {
    EXPECT_THAT([&] { replica->process(); },
                testing::ThrowsMessage<Kiv::InternalException>(testing::StrEq(
                    "process() was called while the link applies its input, as by a reactor; "
                    "call it from the host's loop instead")));
  };
  config->sessionIs("a");
  owner->flush();
  replica->process();
  EXPECT_EQ(reactor->heard.size(), 1U);
  EXPECT_TRUE(mount->root<Config>()->session("a"));
}

TEST_F(Connections, AnErrorHandlerThatThrowsStopsNothingAndOneThatClosesDoes) {
  // The first refusal throws, which is reported, and the second is still delivered. That one
  // closes the connection, so the refusal of third is never told.
  owner->errorHandlerIs([this](const Error& error) {
    ownerErrors.push_back(error);
    if (ownerErrors.size() == 1) throw std::runtime_error("the handler gives up");
    owner->close();
  });
  for (const char* name : {"first", "second", "third"}) replica->mount(name);
  testing::internal::CaptureStderr();
  settle();
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("gives up"));
  EXPECT_THAT(ownerErrors, ElementsAre(IsError(Error::refusedMount, "first"),
                                       IsError(Error::refusedMount, "second")));
}

TEST_F(Connections, AnErrorHandlerMayDropItsConnection) {
  settle();
  // The handler clears replica in the middle of the call, so the test needs a pointer that does
  // not go through it.
  Connection* const dropped = replica.get();
  replica->errorHandlerIs([this](const Error&) { replica = nullptr; });
  // Written to the socket directly, past the owner, so the replica reads bytes that are no part of
  // the owner's log and calls its handler.
  const std::string noise(100, '\xff');
  ASSERT_EQ(write(fds[0], noise.data(), noise.size()), 100);
  dropped->process();
  EXPECT_FALSE(replica);
}

TEST_F(Connections, ADroppedConnectionTellsItsHandlerAndItsMounts) {
  owner->publish("status", statusFactory("status"));
  const auto readOnly = replica->mount("status");
  settle();
  // Neither flush() nor process() comes between this write and the drop, yet the handler must have
  // heard of the refusal by the time the connection is gone.
  readOnly->root<Status>()->sessionStatusIs("refused");
  replica = nullptr;
  EXPECT_THAT(replicaErrors, ElementsAre(IsError(Error::refusedWrite, "read-only replica")));
  EXPECT_EQ(mount->reason(), "the link was dropped");
}

TEST(Connection, RefusesADescriptorThatIsNotOpen) {
  EXPECT_THROW(Connection(-1), Kiv::RangeException);
}

// What carries no stream is refused where it is given, and left to the caller as it was. A TCP
// socket is taken once it has a connection, or one under way.
TEST(Connection, RefusesADescriptorThatIsNoStreamAndNamesWhatItIs) {
  const auto socketOf = [](int type) {
    int ends[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, type, 0, ends), 0);
    close(ends[1]);
    return ends[0];
  };
  FILE* const file = std::tmpfile();
  ASSERT_TRUE(file);
  // The duplicate stays open when fclose closes the file's own descriptor.
  const int regular = dup(fileno(file));
  std::fclose(file);
  int pipeEnds[2] = {-1, -1};
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[1]);

  // With no room in its queue once one has connected, the listener leaves the next one under way.
  const int listening = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), size), 0);
  // The address was bound with port 0, so the system chose one; this reads it back for the
  // connects below.
  ASSERT_EQ(getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ASSERT_EQ(listen(listening, 0), 0);
  const int connected = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(connected, reinterpret_cast<sockaddr*>(&address), size), 0);
  const int underWay = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_EQ(connect(underWay, reinterpret_cast<sockaddr*>(&address), size), -1);
  ASSERT_EQ(errno, EINPROGRESS);
  for (const int taken : {connected, underWay}) {
    // The temporary Ptr is the one reference, so the connection goes at the end of this statement
    // and closes the descriptor, as the next line checks.
    EXPECT_TRUE(Kiv::makePtr<Connection>(taken)->isOpen());
    EXPECT_EQ(fcntl(taken, F_GETFD), -1);
  }

  const std::pair<int, const char*> refused[] = {
      {socketOf(SOCK_DGRAM), "a datagram socket"},
      {socketOf(SOCK_SEQPACKET), "a sequenced-packet socket"},
      {regular, "a regular file"},
      {pipeEnds[0], "a pipe"},
      {open("/", O_RDONLY | O_DIRECTORY), "a directory"},
      {listening, "a listening socket"},
      {socket(AF_INET, SOCK_STREAM, 0), "a socket that is not connected"},
      {socket(AF_UNIX, SOCK_STREAM, 0), "a socket that is not connected"},
  };
  for (const auto& [fd, kind] : refused) {
    ASSERT_GE(fd, 0) << kind;
    const std::string text = std::string("descriptor ") + std::to_string(fd) + " is " + kind +
                             ", not a connected stream socket or a terminal line";
    try {
      Connection taken(fd);
      ADD_FAILURE() << "took " << kind;
      // A connection that was made has closed fd by now. Closing it again could hit a descriptor
      // that has since been given the same number.
      continue;
    } catch (const Kiv::RangeException& exception) {
      EXPECT_EQ(exception.text(), text);
    }
    // None of these was opened as non-blocking, so a refusal that came after the mode was changed
    // would show here.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << kind;
    close(fd);
  }
}

}  // namespace
