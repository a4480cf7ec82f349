/*
 * Runs each group of measurements in a forked child and prints its figures as tab-separated lines.
 * A child sends its result back as raw bytes over a socket pair, and the parent reads it before
 * reaping the child. A failed check ends its own process with a nonzero status, which the waiting
 * parent's checks turn into a failure of their own, up to the top. The link helpers pass records
 * within one process, whereas End carries them between two.
 */
#include "Harness.h"

#include <malloc.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

std::uint64_t allocationCount = 0;

}  // namespace

[[gnu::noinline]] void* operator new(size_t size) {
  // A plain counter without synchronisation, so the counts hold for allocations made from one
  // thread.
  ++allocationCount;
  void* memory = std::malloc(size);
  if (!memory) throw std::bad_alloc();
  return memory;
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace Bench {

using Kiv::NboAttrLog::Link;

namespace {

// A group of figures runs in one child, whose own children measure: the growth group takes about a
// minute on a busy machine.
constexpr unsigned childTimeoutSeconds = 180;

std::array<int, 2> socketPair() {
  std::array<int, 2> fds{};
  check(socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()) == 0, "socketpair");
  return fds;
}

template <class Child>
pid_t spawn(Child child) {
  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid > 0) return pid;
  // The alarm's signal kills a child that hangs, so that await sees a nonzero status instead of
  // blocking forever.
  alarm(childTimeoutSeconds);
  child();
  // Skips static destructors and does not flush stdio, so output must have been flushed before.
  std::_Exit(0);
}

void await(pid_t child) {
  int status = 0;
  check(waitpid(child, &status, 0) == child && status == 0, "a child process");
}

template <class T>
void put(int fd, const T& value) {
  check(send(fd, &value, sizeof value, 0) == sizeof value, "send");
}

template <class T>
T get(int fd) {
  T value{};
  // Returns 0 once every copy of the other end is closed, so a child that died early fails here.
  check(recv(fd, &value, sizeof value, MSG_WAITALL) == sizeof value, "recv");
  return value;
}

}  // namespace

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::_Exit(1);
}

void report(const std::string& workload, double value, const char* unit) {
  std::printf("%s\ttrafficmodel\t%.2f\t%s\n", workload.c_str(), value, unit);
  // Without the flush, the text would be lost at _Exit, or printed again by a child forked while
  // it was still buffered.
  std::fflush(stdout);
}

double nowNs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double, std::nano>(now).count();
}

double heapInUse() {
  const struct mallinfo2 heap = mallinfo2();
  // Blocks that malloc maps directly are counted in hblkhd and not in uordblks, hence the sum.
  return static_cast<double>(heap.uordblks + heap.hblkhd);
}

std::uint64_t allocations() { return allocationCount; }

Figures isolated(const std::function<Figures()>& measure) {
  const auto fds = socketPair();
  const pid_t child = spawn([&] { put(fds[1], measure()); });
  // While the parent held this end open, get would never see the end of the stream if the child
  // died.
  close(fds[1]);
  const auto figures = get<Figures>(fds[0]);
  close(fds[0]);
  await(child);
  return figures;
}

Figures bestOf(int runs, const std::function<Figures()>& measure) {
  Figures best = isolated(measure);
  while (--runs > 0) {
    // Only main is compared, but the whole Figures of the winning run is kept, so its values
    // belong together.
    if (const Figures next = isolated(measure); next.main < best.main) best = next;
  }
  return best;
}

// One direction only: what the receiver answers stays queued in it until a drain the other way.
void drain(Link& from, Link& to) {
  while (from.hasOutput()) {
    const std::string_view bytes = from.output();
    to.receive(bytes);
    from.outputSent(bytes.size());
  }
}

Kiv::Ptr<Link> serve(const Kiv::Ptr<Kiv::Entity>& root) {
  auto owner = Kiv::makePtr<Link>();
  owner->publish("root", root);
  Link peer;
  peer.mount("root");
  // Delivers the mount request only; the owner's answer is left as output for the caller to take.
  drain(peer, *owner);
  return owner;
}

size_t discardOutput(Link& link) {
  size_t total = 0;
  while (link.hasOutput()) {
    const size_t size = link.output().size();
    link.outputSent(size);
    total += size;
  }
  return total;
}

End::End(int logFd, int sideFd)
    : connection_(Kiv::makePtr<Kiv::NboAttrLog::Connection>(logFd)), sideFd_(sideFd) {
  connection_->errorHandlerIs([](const auto& error) { check(false, error.text.c_str()); });
}

void End::turn() const {
  check(connection_->isOpen(), "the connection");
  pollfd request = connection_->pollRequest();
  poll(&request, 1, -1);
  connection_->process();
}

void End::flushAll() const {
  connection_->flush();
  runUntil([&] { return !connection_->hasOutput(); });
}

void End::tell(double value) const { put(sideFd_, value); }
double End::hear() const { return get<double>(sideFd_); }

Figures betweenProcesses(const std::function<Figures(const End&)>& owner,
                         const std::function<void(const End&)>& replica) {
  const auto log = socketPair();
  const auto side = socketPair();
  const pid_t child = spawn([&] {
    close(log[0]);
    close(side[0]);
    const End end(log[1], side[1]);
    replica(end);
    std::_Exit(0);  // Taking the tree down is not part of any workload.
  });
  close(log[1]);
  close(side[1]);
  // Initialised on the first call only, so a process can call this once.
  static const End end(log[0], side[0]);  // The same goes for the owner, which ends by _Exit too.
  const Figures figures = owner(end);
  await(child);
  return figures;
}

}  // namespace Bench

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  using Group = std::pair<const char*, void (*)()>;
  bool ran = false;
  for (const auto& [name, measure] : {Group{"calls", Bench::measureCalls},
                                      {"memory", Bench::measureMemory},
                                      {"transfers", Bench::measureTransfers},
                                      {"growth", Bench::measureGrowth}}) {
    // Without an argument every group runs; an unknown name runs none and fails the check below.
    if (!only.empty() && only != name) continue;
    Bench::isolated([measure = measure] {
      measure();
      return Bench::Figures();
    });
    ran = true;
  }
  Bench::check(ran, "usage: bench [calls|memory|transfers|growth]");
}
