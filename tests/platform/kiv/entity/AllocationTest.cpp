/*
 * Counts the heap allocations of the current thread and checks that setting scalar and string
 * attributes of a Session makes none, with up to sixteen reactors listening. The count is raised
 * by the address sanitizer's hook where that is built in, and otherwise by a replaced global
 * operator new. allocationsOf turns it into the cost of one action.
 */
#include <gtest/gtest.h>
#include <mirroring/Mirroring.h>
#include <support/Reactors.h>

#include <cstdlib>
#include <new>

namespace {
// One count for each thread, so work on other threads cannot disturb a measurement.
thread_local size_t allocations = 0;
}

#ifdef __SANITIZE_ADDRESS__

// The sanitizer calls this for every allocation, and keeps its own checks of new and delete.
extern "C" void __sanitizer_malloc_hook(const volatile void*, size_t) { ++allocations; }

#else

// malloc(0) may return null, but new must not, so a request for nothing asks for one byte. The
// standard array form calls this one and is counted too.
void* operator new(size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
// Has to be replaced together with new, since the memory comes from malloc. The sized form below
// is needed for the same reason.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

#endif

namespace Mirroring {
namespace {

template <class Action>
size_t allocationsOf(Action action) {
  const size_t before = allocations;
  action();
  return allocations - before;
}

struct Counter : Session::NotifieeConst {
  void onSessionId() override { ++heard; }
  void onDestIntf() override { ++heard; }
  void onGreTunnelKey() override { ++heard; }
  int heard = 0;
};

TEST(Allocation, SettingAScalarAllocatesNothingWithUpToSixteenReactors) {
  const auto session = Kiv::makePtr<Session>("session");
  // Comes first because every later check expects zero, which would also be the result if nothing
  // were counted.
  ASSERT_GT(allocationsOf([&] { session->addIntf("Ethernet1"); }), 0U)
      << "the library's allocations are not being counted";

  // The long text and the tunnel are made out here so that their own allocations stay out of the
  // measurements.
  const Kiv::String8 longText = std::string(100, 'x');
  const GreTunnelKey tunnel(Bexil::IpAddr(1), Bexil::IpAddr(2), 3, 4, 5, true);
  const auto setAndReset = [&] {
    for (const bool set : {true, false}) {
      session->sessionIdIs(set ? 1 : Session::sessionInvalid);
      session->destIntfIs(set ? longText : "short");
      session->greTunnelKeyIs(set ? tunnel : GreTunnelKey());
    }
  };

  std::vector<Kiv::Ptr<Counter>> counters;
  while (counters.size() < 16) {
    EXPECT_EQ(allocationsOf(setAndReset), 0U) << counters.size();
    counters.push_back(Support::listener<Counter>(session));
  }
  EXPECT_EQ(allocationsOf(setAndReset), 0U);
  // The last reactor joined after the loop's final measurement and so heard a single run: three
  // attributes, each set and reset, make 6.
  EXPECT_EQ(counters.back()->heard, 6);

  // One that is not registered takes no room in the snapshot; one that no Ptr holds needs no more.
  counters.back()->isRegisteredNotifieeIs(false);
  // Takes the place of the reactor just switched off, so sixteen are registered again. Being
  // declared after the session, it is destroyed before it.
  Counter onStack;
  Support::listen(onStack, session);
  EXPECT_EQ(allocationsOf(setAndReset), 0U);
  EXPECT_EQ(onStack.heard, 6);
}

}  // namespace
}  // namespace Mirroring
