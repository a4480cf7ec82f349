/*
 * Forks two writers off the calling process, which stays on as the relay: it turns its two
 * connections with `poll`, cuts one of them at a random turn, and decides when to compare trees.
 * All socket pairs exist before the first fork, since the children get their ends only by
 * inheritance. Each child loops in `keepWriting` and leaves through `_exit`, never back into the
 * caller. One-byte messages on a control socket steer it: the child says unasked that its changes
 * are done, answers each question with its tree, and checks its own writes when told to finish.
 */
#include <kiv/log/Connection.h>
#include <mirroring/Mirroring.h>
#include <simulation/Processes.h>
#include <simulation/Report.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>

namespace Simulation {
namespace {

using Kiv::Ptr;
using Kiv::U64;
using Kiv::NboAttrLog::Access;
using Kiv::NboAttrLog::Connection;
using Kiv::NboAttrLog::Error;
using Mirroring::Config;
using Support::Generator;

/// Wall-clock time, for the three to become equal once the writers have stopped.
constexpr auto patience = std::chrono::seconds(120);

/// What the relay asks of the others on their control sockets, and what they say.
enum Message : char {
  describeYourTree = 'q',
  finish = 'x',
  haveStopped = 'd',
  tree = 't',
};

std::pair<int, int> socketPair() {
  int ends[2];
  require(socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0, "socketpair failed");
  // Whatever the machine's default, a first state must take many turns.
  const int bufferSize = 64 * 1024;
  for (const int end : ends) setsockopt(end, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(int));
  return {ends[0], ends[1]};
}

// Loops because a stream socket may take only part of the bytes. A size of zero writes nothing.
void writeAll(int fd, const void* data, size_t size) {
  for (const char* rest = static_cast<const char*>(data); size > 0;) {
    const ssize_t written = write(fd, rest, size);
    require(written > 0, "cannot write to a control socket");
    rest += written;
    size -= static_cast<size_t>(written);
  }
}

/// False once the other side has gone.
bool readAll(int fd, void* data, size_t size) {
  for (char* rest = static_cast<char*>(data); size > 0;) {
    const ssize_t got = read(fd, rest, size);
    // Zero means that the peer has closed, and a negative result is an error. Either way `data`
    // may be partly filled, so callers must not use it.
    if (got <= 0) return false;
    rest += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Sends the kind, the length and the bytes, in the order in which `Child::describeTree` reads
// them. The length goes in the host's own byte order, as both ends are forks of one program.
void sendTree(int control, const std::string& text) {
  const char kind = tree;
  const U64 size = text.size();
  writeAll(control, &kind, 1);
  writeAll(control, &size, sizeof size);
  writeAll(control, text.data(), size);
}

/// Counts what its host hears in `heard`, if it is given.
Ptr<Connection> connect(int fd, const std::string& host, std::vector<Error::Kind> tolerated,
                        size_t* heard = nullptr) {
  const auto connection = Kiv::makePtr<Connection>(fd);
  // The handler copies the host and the tolerated kinds, but `heard` stays a plain pointer, so the
  // counter must outlive the connection.
  connection->errorHandlerIs([=](const Error& error) {
    const std::string text(error.text);
    step("  %s hears: %.200s", host.c_str(), text.c_str());
    if (std::ranges::count(tolerated, error.kind) == 0) fail(host + " hears: " + text);
    if (heard) ++*heard;
  });
  return connection;
}

/// Changes one of the sessions whose names begin so, and returns its name.
Kiv::String8 changeSession(Config& config, const std::string& prefix, Generator& generator) {
  // Only numbers 0 to 11 are drawn, so that changes often meet on one session. Of those that
  // `plant` makes, "s1" to "s11" can change, while "s12" and up stay as planted.
  const Kiv::String8 name = prefix + std::to_string(generator.below(12));
  const U64 choice = generator.below(6);
  if (choice == 0) {
    config.sessionDel(name);
  } else if (choice == 1) {
    // One in four of these lists has 60,000 characters, close to the 65,536 bytes that
    // `socketPair` asks for as a buffer, so that a single value can nearly fill it.
    const size_t length = generator.oneIn(4) ? 60'000 : 1 + generator.below(40);
    config.sessionIs(name)->sessionAclIs(std::string(length, 'a' + generator.below(26)));
  } else {
    config.sessionIs(name)->sessionIdIs(static_cast<int>(generator.below(1000)));
  }
  return name;
}

/// What a writer's process does, on the connection that `turn` keeps open.
struct Writer {
  std::string host;
  Ptr<Config> config;
  /// The names of the sessions that it may change now. No other process changes them meanwhile.
  std::vector<std::string> prefixes;
  U64 changes;
  /// Before each turn: connects again if need be, and says whether the writer may write.
  std::function<bool(Ptr<Connection>&)> turn = nullptr;
  size_t heard = 0;
  /// What it has written since it last heard an error: each session as it left it, or "none".
  std::map<std::string, std::string> written = {};
};

// Holds only because no other process changes these sessions: any difference from what was last
// written is then a lost write. Writes from before the last error are not judged, as `keepWriting`
// has dropped them.
void requireEveryWrite(const Writer& writer) {
  for (const auto& [name, value] : writer.written) {
    const auto session = writer.config->session(name);
    if ((session ? Support::describe(*session) : "none") == value) continue;
    fail(writer.host + " wrote " + name + ", and the write was lost unheard");
  }
}

// Turns the connection's loop, and changes at random moments while it may. Once it has made all of
// its changes it tells the relay, and then answers it until the relay says to finish.
[[noreturn]] void keepWriting(Writer& writer, Ptr<Connection> connection, int control,
                              Generator& generator) {
  for (bool hasSaid = false;;) {
    // Taken before `turn` and `process`, either of which may run the error handler. The comparison
    // after the write then also drops a write made in this same turn.
    const size_t heard = writer.heard;
    // Must come before `pollRequest`, as it may put a new connection in place of the old.
    const bool mayWrite = writer.turn(connection);
    pollfd requests[] = {connection->pollRequest(), {control, POLLIN, 0}};
    // Does not wait while changes remain. After that it sleeps for up to 50 ms, unless the
    // connection or the relay wakes it.
    require(poll(requests, 2, writer.changes > 0 ? 0 : 50) >= 0, "poll failed");
    connection->process();
    if (writer.changes > 0 && mayWrite && generator.oneIn(2)) {
      const std::string& prefix = writer.prefixes[generator.below(writer.prefixes.size())];
      const Kiv::String8 name = changeSession(*writer.config, prefix, generator);
      const auto session = writer.config->session(name);
      // Read back after the change, so a deletion is recorded as "none", and a later change of the
      // same session replaces the earlier record.
      writer.written[std::string(name)] = session ? Support::describe(*session) : "none";
      --writer.changes;
    }
    if (writer.heard != heard) writer.written.clear();
    if (writer.changes == 0 && !std::exchange(hasSaid, true)) {
      const char stopped = haveStopped;
      writeAll(control, &stopped, 1);
    }
    if (!(requests[1].revents & (POLLIN | POLLHUP))) continue;
    char message = finish;
    // The relay has gone without saying to finish, so there is nobody left to answer.
    if (!readAll(control, &message, 1)) _exit(1);
    if (message == finish) {
      requireEveryWrite(writer);
      _exit(0);
    }
    // Bytes still queued here are invisible to the relay. "busy" matches no tree, so the relay
    // goes on turning and asks again later.
    sendTree(control, connection->hasOutput() ? "busy" : Support::describe(*writer.config));
  }
}

/// A writer in a process of its own, with only its own descriptors.
class Child {
 public:
  // Returns only in the parent. The child runs `body` and exits, so nothing after the construction
  // runs there. `others` are inherited descriptors that the child must not keep.
  Child(std::string name, const std::vector<int>& others, std::function<void(int control)> body)
      : name_(std::move(name)) {
    const auto [here, there] = socketPair();
    control_ = here;
    // Otherwise the child would inherit a copy of the unprinted text and might print it again.
    std::fflush(stdout);
    pid_ = fork();
    require(pid_ >= 0, "fork failed");
    if (pid_ > 0) {
      close(there);
      return;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A socket's peer sees it close only once every copy is closed. A copy left here would hide
    // the relay's closing from the process at the other end.
    for (const int fd : others) close(fd);
    close(here);
    body(there);
    _exit(0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    close(control_);
    // After `finishWith` the child is already reaped. `kill` with a pid of 0 would signal the
    // whole process group, this process included.
    if (pid_ == 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  int control() const { return control_; }
  bool hasStopped() const { return hasStopped_; }

  /// Reads what the child has said of its own accord.
  void hear() {
    char message = 0;
    require(readAll(control_, &message, 1), (name_ + "'s process has ended").c_str());
    hasStopped_ |= message == haveStopped;
  }
  std::string describeTree() {
    const char question = describeYourTree;
    writeAll(control_, &question, 1);
    // The child may have said that it has stopped just before the question reached it, so 'd' can
    // arrive ahead of 't'. It is noted here, as `hear` will not see it again.
    for (char message = 0; message != tree;) {
      if (!readAll(control_, &message, 1)) fail(name_ + "'s process has ended");
      hasStopped_ |= message == haveStopped;
    }
    U64 size = 0;
    std::string text;
    require(readAll(control_, &size, sizeof size), "a tree does not arrive whole");
    text.resize(size);
    require(readAll(control_, text.data(), size), "a tree does not arrive whole");
    return text;
  }
  void finishWith(int wantedStatus) {
    const char message = finish;
    writeAll(control_, &message, 1);
    int status = 0;
    waitpid(std::exchange(pid_, 0), &status, 0);
    // This is the raw wait status: 0 is a normal exit with code 0, while `_exit(1)` gives 256 on
    // Linux.
    if (status != wantedStatus) fail(name_ + "'s process failed");
  }

 private:
  std::string name_;
  int control_ = -1;
  pid_t pid_ = 0;
  bool hasStopped_ = false;
};

// Plants "s1" up to a last number between 50 and 299, with 500 to 3,499 characters each. For
// example, 200 sessions of 2,000 characters make 400,000 bytes, about six times the buffer asked
// for.
Ptr<Config> plant(Generator& generator) {
  const auto config = Kiv::makePtr<Config>("config");
  for (U64 count = 50 + generator.below(250); count > 0; --count) {
    const auto session = config->sessionIs("s" + std::to_string(count));
    session->sessionIdIs(static_cast<int>(count));
    session->sessionAclIs(std::string(500 + generator.below(3000), 'k'));
  }
  return config;
}

}  // namespace

void playThreeProcesses(Generator& generator) {
  step("three processes over sockets: the owner, a relay, and a replica of the relay's replica");
  const auto [feedHere, feedThere] = socketPair();
  const auto [againHere, againThere] = socketPair();
  const auto [onwardHere, onwardThere] = socketPair();
  const std::vector<int> relayEnds{feedHere, againHere, onwardHere};

  // The owner deletes and changes what it planted too; the far replica keeps to sessions of its
  // own.
  Writer owner{"the owner", plant(generator), {"s", "o"}, 20 + generator.below(300), nullptr};
  Writer far{
      "the far replica", Kiv::makePtr<Config>("config"), {"f"}, 20 + generator.below(300), nullptr};
  // The captures are by reference, but after the fork each process has its own copy of `owner` and
  // `far`. What a child changes in them never shows in the relay.
  Child ownerProcess("the owner", relayEnds, [&](int control) {
    close(onwardThere);
    int spare = againThere;
    owner.turn = [&](Ptr<Connection>& connection) {
      if (connection->isOpen() || spare < 0) return true;
      step("the owner publishes again on a new socket");
      owner.prefixes = {"o"};
      // From now on the far replica may change these sessions, so the owner's old records of them
      // would look like lost writes.
      std::erase_if(owner.written, [](const auto& entry) { return entry.first.starts_with("s"); });
      connection = connect(std::exchange(spare, -1), owner.host, {}, &owner.heard);
      connection->publish("config", owner.config, Access::writable);
      return true;
    };
    const auto first = connect(feedThere, owner.host, {Error::brokenLink}, &owner.heard);
    first->publish("config", owner.config, Access::writable);
    keepWriting(owner, first, control, generator);
  });
  Child farProcess("the far replica", {feedThere, againThere, feedHere, againHere, onwardHere},
                   [&](int control) {
                     // This child is forked second and so inherits the relay's end of the first
                     // child's control socket.
                     close(ownerProcess.control());
                     const auto connection =
                         connect(onwardThere, far.host, {Error::endedMount, Error::refusedRecord},
                                 &far.heard);
                     Ptr<Kiv::NboAttrLog::Mount> mount = connection->mount("config", far.config);
                     far.turn = [&](Ptr<Connection>& link) {
                       if (mount->state() == Kiv::NboAttrLog::Mount::ended) {
                         mount = link->mount("config", far.config);
                         far.prefixes = {"f", "s"};
                       }
                       // Holds back writes until the mount is complete, both at the start and
                       // after mounting again.
                       return mount->isComplete();
                     };
                     keepWriting(far, connection, control, generator);
                   });
  // Only now, as both children had to inherit these ends first.
  for (const int fd : {feedThere, againThere, onwardThere}) close(fd);

  const auto replica = Kiv::makePtr<Config>("config");
  Ptr<Connection> feed = connect(feedHere, "the relay's feed", {Error::brokenLink});
  feed->mount("config", replica);
  const auto onward =
      connect(onwardHere, "the relay's onward link", {Error::endedMount, Error::refusedRecord});
  onward->publish("config", replica, Access::writable);

  const U64 cutAt = 1 + generator.below(400);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (U64 turn = 0;; ++turn) {
    require(std::chrono::steady_clock::now() < deadline, "the three processes do not converge");
    if (turn == cutAt) {
      step("the relay's feed starts again on a new socket");
      feed->close();
      feed = connect(againHere, "the relay's feed", {});
      // Mounts onto the same replica that `onward` publishes, so the far side follows the new feed
      // without a new socket.
      feed->mount("config", replica);
    }
    pollfd requests[] = {feed->pollRequest(),
                         onward->pollRequest(),
                         {ownerProcess.control(), POLLIN, 0},
                         {farProcess.control(), POLLIN, 0}};
    // Turns without waiting up to the cut, and then waits at most 2 ms, so that the deadline is
    // still checked often.
    const int ready = poll(requests, std::size(requests), turn <= cutAt ? 0 : 2);
    require(ready >= 0, "poll failed");
    feed->process();
    onward->process();
    if (requests[2].revents) ownerProcess.hear();
    if (requests[3].revents) farProcess.hear();
    // A quiet relay proves little, as bytes may still wait inside a child. It only makes a
    // comparison worthwhile, and a mismatch just goes on turning.
    const bool isQuiet = ready == 0 && !feed->hasOutput() && !onward->hasOutput();
    if (!isQuiet || turn <= cutAt || !ownerProcess.hasStopped() || !farProcess.hasStopped()) {
      continue;
    }
    // The relay's connections do not turn while the children answer, so `here` stays true of the
    // replica for both comparisons.
    const std::string here = Support::describe(*replica);
    if (ownerProcess.describeTree() == here && farProcess.describeTree() == here) break;
  }
  step("all three are equal");
  ownerProcess.finishWith(0);
  farProcess.finishWith(0);
}

}  // namespace Simulation
