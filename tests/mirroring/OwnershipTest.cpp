// Single children, and what an entity tells as it goes.

#include "Recorders.h"

namespace Mirroring {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(SingleChild, IsKeptUnderItsNameAndReplacedUnderAnother) {
  const auto config = configFactory("config");
  ConfigRecorder recorder(config);
  const auto first = config->defaultSessionConfig();
  first->grePayloadTypeIs(payloadTypeFullPacket);
  // Asking again under the same name hands back the existing child. The counter moves by one, but
  // no callback runs.
  EXPECT_EQ(config->defaultSessionConfigIs("defaultSessionConfig"), first);
  EXPECT_THAT(recorder.news(), ElementsAre("+1"));

  // By the time the owner's reactor runs the exchange is complete: the old child has lost its
  // parent and the getter already returns the new one.
  recorder.act = [&] {
    EXPECT_FALSE(first->parent());
    EXPECT_EQ(config->defaultSessionConfig()->name(), "second");
  };
  Recorder<DefaultSessionConfig> leaving(first);
  const Kiv::U32 before = config->changeCounter();
  // The leaving child is told earlier than the owner. At that moment the counter has moved once,
  // for the removal; the second step of the "+2" below belongs to the new child.
  leaving.act = [&] {
    EXPECT_EQ(config->defaultSessionConfig(), first) << "it leaves while its place holds it";
    EXPECT_EQ(config->changeCounter(), before + 1);
  };
  const auto second = config->defaultSessionConfigIs("second");
  EXPECT_THAT(leaving.news(), ElementsAre("parent"));
  EXPECT_THAT(recorder.news(), ElementsAre("defaultSessionConfig", "+2"));
  EXPECT_EQ(second->parent(), config);
  // The full-packet setting made on the first child is not carried over, so the replacement starts
  // from its default.
  EXPECT_EQ(second->grePayloadType(), payloadTypeHwDefault);
}

TEST(SingleChild, IsReplacedForADifferentParameterToo) {
  const auto hardware = hwStatusFactory("hardware");
  HwStatusRecorder recorder(hardware);
  const auto first = hardware->truncationSizesSupportedIs("sizes", 128);
  EXPECT_THAT(recorder.news(), ElementsAre("truncationSizesSupported", "+1"));
  EXPECT_EQ(first->parentAttrId(), 260);
  first->optionsIs(128, true);

  // Name and parameter both match, so the child stays, together with the option set on it.
  EXPECT_EQ(hardware->truncationSizesSupportedIs("sizes", 128), first);
  EXPECT_THAT(recorder.news(), ElementsAre("+1"));
  EXPECT_EQ(first->lookupCounter(), 1U);

  // The name is still "sizes", but 256 differs from 128, and that alone makes a new child. It
  // costs two counts, as a replacement under another name does.
  const auto second = hardware->truncationSizesSupportedIs("sizes", 256);
  EXPECT_THAT(recorder.news(), ElementsAre("truncationSizesSupported", "+2"));
  EXPECT_EQ(second->defaultVal().value(), 256);
  EXPECT_TRUE(second->options().empty());
  // The pointer held here keeps the old child alive with its own options; only its link to the
  // parent is cut.
  EXPECT_TRUE(first->options(128));
  EXPECT_FALSE(first->parent());
}

TEST(SingleChild, IsDeletedOnce) {
  const auto config = configFactory("config");
  ConfigRecorder recorder(config);
  const auto child = config->defaultSessionConfig();
  EXPECT_EQ(config->defaultSessionConfigDel(), child);
  // The second call finds no child, returns null and adds neither a callback nor a count, so the
  // "+1" below covers both calls.
  EXPECT_FALSE(config->defaultSessionConfigDel());
  EXPECT_THAT(recorder.news(), ElementsAre("defaultSessionConfig", "+1"));
  EXPECT_FALSE(child->parent() || config->defaultSessionConfig());
}

TEST(SingleChild, CreationNamesTheParentButDoesNotStoreTheChild) {
  const auto hardware = hwStatusFactory("hardware");
  HwStatusRecorder recorder(hardware);
  // The new child knows its parent and its attribute number at once, yet the parent's getter stays
  // empty and its reactor hears nothing. Storing a child takes truncationSizesSupportedIs, as in
  // the tests above.
  const auto child = hardware->newTruncationSizesSupported("sizes", 128);
  EXPECT_EQ(child->parent(), hardware);
  EXPECT_EQ(child->parentAttrId(), 260);
  EXPECT_FALSE(hardware->truncationSizesSupported());
  EXPECT_THAT(recorder.news(), IsEmpty());
}

TEST(Destruction, DeletesChildrenInTheOrderOfTheirDeclaration) {
  auto config = configFactory("config");
  config->sessionIs("s")->srcIntfIs("source", directionRx);
  config->session("s")->addIntf("target");
  // The recorders start after the setup, so they note only what the destruction tells.
  ConfigRecorder root(config);
  SessionRecorder session(config->session("s"));
  // This drops the last reference, since a recorder holds none.
  config = nullptr;
  // No "+" line ends the list, because news() finds no notifier once the entity is gone.
  EXPECT_THAT(root.news(), ElementsAre("session s", "defaultSessionConfig"));
  // The session first hears that it lost its parent and then tells of its own children. The target
  // comes before the source although the source was added first, so the order is not that of
  // insertion.
  EXPECT_THAT(session.news(), ElementsAre("parent", "targetIntf target", "srcIntf source"));
}

TEST(Destruction, TellsOfChildrenButNotOfValues) {
  auto status = statusFactory("status");
  status->sessionStatusIs("s")->srcOperStatusIs("source", {});
  // StatusRecorder would note a line for either of these two maps, so their absence below shows
  // that destruction passes over entries that are plain values.
  status->greTunnelKeyIs({}, {});
  status->greTunnelKeyToIntfIdIs({}, {});
  StatusRecorder root(status);
  SessionStatusRecorder session(status->sessionStatus("s"));
  status = nullptr;
  EXPECT_THAT(root.news(), ElementsAre("sessionStatus s"));
  EXPECT_THAT(session.news(), ElementsAre("parent"));

  auto hardware = hwStatusFactory("hardware");
  hardware->truncationSizesSupportedIs("sizes", 128)->optionsIs(128, true);
  hardware->mirrorDeviceNameIs("session", "mirror0");
  HwStatusRecorder capabilities(hardware);
  TruncationInfoRecorder sizes(hardware->truncationSizesSupported());
  hardware = nullptr;
  EXPECT_THAT(capabilities.news(), ElementsAre("truncationSizesSupported"));
  EXPECT_THAT(sizes.news(), ElementsAre("parent"));
}

// Runs the operation once for the owner's reactor and once for the child's; each drops the owner.
template <class Owner, class OwnerRecorder, class ChildRecorder>
void expectOwnerMayGo(const auto& makeChild, const auto& operation) {
  // Some operations never reach the chosen reactor. The owner then stays, which the last
  // expectation allows for.
  for (const bool byChild : {false, true}) {
    auto owner = Kiv::makePtr<Owner>("owner");
    ChildRecorder child(makeChild(*owner));
    OwnerRecorder parent(owner);
    (byChild ? child.act : parent.act) = [&] { owner = nullptr; };
    // The callback may release the only reference held here while the operation is still running
    // on the entity. Whatever the operation touches after a callback therefore has to be kept
    // alive by the operation itself.
    operation(*owner);
    // The entity must be gone exactly when the callback has cleared owner: a notifier left behind
    // would mean a leaked reference, and one missing too early a lost entity.
    EXPECT_EQ(bool(parent.notifier()), bool(owner));
  }
}

TEST(Destruction, AReactorMayDropTheOwnerInTheMiddleOfAnyOperation) {
  using SessionOperation = void (*)(Session&);
  // The source returned, and so recorded, is "a", the one the operations name. It starts with
  // directionRx, so asking for directionTx is a real change.
  const auto makeSources = [](Session& session) {
    session.newSrcIntf("b", directionRx);
    session.addIntf("target");
    return session.newSrcIntf("a", directionRx);
  };
  // Each lambda has a type of its own, so the list's element type is spelled out; without captures
  // they all convert to the plain function pointer.
  for (const SessionOperation operation : std::initializer_list<SessionOperation>{
           [](Session& s) { s.srcIntfIs("a", directionTx); },
           [](Session& s) { s.srcIntfIs("new", directionTx); },
           [](Session& s) { s.srcIntfDel("a"); }, [](Session& s) { s.srcIntfDelAll(); },
           [](Session& s) { s.delIntf("target"); }}) {
    expectOwnerMayGo<Session, SessionRecorder, SrcIntfRecorder>(makeSources, operation);
  }

  using HwOperation = void (*)(HwStatus&);
  const auto makeSizes = [](HwStatus& hardware) {
    // Two entries give mirrorDeviceNameDelAll something left to do when a reactor drops the owner
    // after the first.
    hardware.mirrorDeviceNameIs("a", "a name that is too long to lie in its string");
    hardware.mirrorDeviceNameIs("b", "mirror1");
    return hardware.truncationSizesSupportedIs("sizes", 128);
  };
  for (const HwOperation operation : std::initializer_list<HwOperation>{
           [](HwStatus& h) { h.truncationSizesSupportedIs("sizes", 256); },
           [](HwStatus& h) { h.truncationSizesSupportedDel(); },
           [](HwStatus& h) { h.mirrorDeviceNameIs("a", "mirror0"); },
           [](HwStatus& h) { h.mirrorDeviceNameDel("a"); },
           [](HwStatus& h) { h.mirrorDeviceNameDelAll(); }}) {
    expectOwnerMayGo<HwStatus, HwStatusRecorder, TruncationInfoRecorder>(makeSizes, operation);
  }
}

}  // namespace
}  // namespace Mirroring
