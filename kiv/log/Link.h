// One end of an attribute log: it turns the changes of published and mounted trees into bytes, and
// a peer's bytes into changes. It does no input or output; Connection does that for a descriptor.
//
// The host holds the link. The link holds what is published or mounted until it ends.
#pragma once

#include <kiv/log/Error.h>
#include <kiv/log/KeptOmissions.h>
#include <kiv/log/LinkSide.h>
#include <kiv/log/Mount.h>
#include <kiv/log/MountedTrees.h>
#include <kiv/log/Out.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Kiv {
class StreamAdapter;
}

namespace Kiv::NboAttrLog {

class Demuxer;
class In;
class LinkBooks;
struct Frame;

/// A reference that the peer lacks, or knows to an earlier copy, because its referent is not on the
/// link. For a member that cannot be announced, it is the member's place in its parent.
struct WaitingReference {
  Ptr<Entity> holder;
  String8 attribute;
  String8 key;  ///< In its textual form; empty for an attribute without keys.
};

// How a mount ends: each end is one of these events, and goes through Link::endMount(), which
// takes the steps that the one table of ends gives for it (endSteps in LinkMounts.cpp): the state
// that the mount takes, whether the peer is told, what becomes of the root's adapter, whether the
// onward mounts that it fed hear, and what the host hears. A mount that has ended stays ended: a
// later event changes nothing, but the peer's end of one that we unmounted, sent before the peer
// heard of the unmount, which gives the mount the peer's reason, once.
enum class MountEnd : U8 {
  hostUnmounts,       ///< unmount().
  peerUnmounts,       ///< The peer's *unmount* of a mount that it made.
  peerEnds,           ///< The peer's *mount ended* of one of ours.
  peerRefuses,        ///< The peer's *mount refused* of one of ours.
  peerEndsUnmounted,  ///< The peer's *mount ended* of one that we had unmounted.
  endedHere,          ///< This side cannot go on with the mount.
  /// This side refuses a mount: a served one that the peer has not seen begin, or one of ours
  /// that the peer accepted and whose root did not come, or could not be made.
  refusedHere,
  rootLeaves,  ///< The root's adapter leaves the link of its own accord.
  linkEnds,    ///< The link ends, with the reason that it gave the mount ahead.
};

class Link : public PtrInterface, private Mount::Completer, private LinkSide {
 public:
  using ErrorHandler = std::function<void(const Error&)>;

  /// The peer's name appears in messages only.
  explicit Link(String8 peerName = "peer", const Limits& limits = {});
  ~Link() override;

  /// Lets the peer mount `root`, and reach nothing else, under a name that must be free, or whose
  /// root has left its tree since it was published there. A copy that nothing fills may be
  /// published, and holds its name so, but its mounts are refused until a feed fills it.
  void publish(const String8& name, const Ptr<Entity>& root, Access access = Access::readOnly);

  /// Asks for the root that the peer publishes under `name`. A `replica` is brought up to date in
  /// place, be it new or left from an earlier link; it must have the root's type, name and fixed
  /// parameters, and no live mount may feed it. Without one, the mount makes it.
  ValidPtr<Mount> mount(const String8& name, const Ptr<Entity>& replica = nullptr);
  /// Stops following the root. Changes of a writable replica that are still held back are dropped.
  void unmount(const Ptr<Mount>& mount);

  /// What goes out, and perhaps completes a mount, only once the peer mounts its referent.
  std::vector<WaitingReference> waitingReferences() const;

  /// Errors reach the handler from receive(), output(), endOfInput() and close(), and as the link
  /// is destroyed, never from within a mutator. Without a handler they go to the standard error
  /// stream.
  void errorHandlerIs(ErrorHandler handler) { errorHandler_ = std::move(handler); }

  bool isOpen() const { return out_->demuxer(); }
  /// Ends the link at once; what was not sent is dropped. The trees stay as they are. What
  /// hasOutput() did not show, as a reference that waits, is an error.
  void close();

  /// Applies the peer's bytes, which may be split anywhere. A reactor must not call it.
  void receive(std::string_view bytes);
  /// The peer has gone. That is an error if anything was under way, or if `failure` says why.
  void endOfInput(const String8& failure = {});

  /// True if output() has bytes, or errors, to hand over.
  bool hasOutput() const;
  /// The bytes to send next. The view is valid until the next change or call.
  std::string_view output();
  void outputSent(size_t count) { out()->consume(count); }
  /// True if a change of a scalar would be written at once, and so not merge with the next.
  bool hasRoom() const { return out()->takesChanges(); }

  const Ptr<Out>& out() const { return out_; }
  U64 unknownEnums() const;

 protected:
  /// Whether receive() is running, and so perhaps reactors, as the host calls.
  bool isReceiving() const;
  /// Ends the link, and reports nothing.
  virtual void tearDown();
  /// Gives the mounts the reason of a link that is destroyed, which, unlike close(), looks at
  /// nothing that is owed. A destructor calls it before it tears the link down.
  void explainDrop();

 private:
  // For rootsMoved(), as an entity has another parent, or none (StreamAdapter::entityMoved()),
  // which finds the links of the mounts at and below it in the index.
  friend class Kiv::StreamAdapter;

  struct Publication {
    Ptr<Entity> root;
    Access access;
    U32 departures;  ///< StreamAdapter::departures() of the root as it was published.
  };
  /// Of a root, under however many names it is published. It has one mount at a time.
  struct PublishedRoot {
    bool isReadOnly = false;         ///< Under any of them.
    bool isQueued = false;           ///< It waits in the demuxer's queue to be started.
    ServedMountNumber lastMount{0};  ///< Of its latest mount, the one to start.
    U64 startedAtOutput = 0;  ///< The count of output() calls when a mount of it last started.
  };

  // Link.cpp: framing and errors.
  size_t takeRecord(std::string_view bytes);
  void applyRecord(const Frame& frame, std::string_view payload);
  /// A record `id` to the entity that the peer names `sent`, which has no adapter here.
  void recordToNoEntity(const Frame& frame, std::string_view payload);
  void fail(const String8& text);
  /// Gives each mount the reason why it is about to end with the link.
  void explainEnd(const String8& reason);
  String8 unfinishedWork() const;
  /// What is owed although hasOutput() does not show it.
  String8 unseenDebt() const;
  void deliverErrors();

  // LinkMounts.cpp: the mount protocol.
  /// Hands a record to the connection to its function, in the order of RecordId.
  void applyControlRecord(AttributeId id, In& in);
  void mountRequested(In& in);
  void mountAccepted(In& in);
  void mountRefused(In& in);
  void unmountRequested(In& in);
  void unmountAnswered(In& in);
  /// An omission, to `about`, the entity that the peer says it names, or to the connection.
  void omissionArrived(In& in, const Entity* about);
  void mountEndedByPeer(In& in);
  /// An answer for `number` that nothing awaits is refused, unless that mount's unmount has yet to
  /// reach the peer.
  void unexpectedAnswer(OwnMountNumber number) const;
  void applyCreation(const Ptr<Mount>& accepted, In& in);
  /// The peer refuses or ends one of ours, with a reason, and says whether the root has left the
  /// replica that fed it.
  void peerEnded(OwnMountNumber number, MountEnd event, In& in);
  /// Reads why the peer ends `mount`, and whether its root has left its tree there, which makes
  /// the replica a copy that nothing fills.
  String8 readEnd(const Mount& mount, In& in);
  /// The peer accepted `mount`, and then sent another record where its root belongs, or a record
  /// over the limit, which may have been the root's creation itself: the mount is refused for
  /// `reason`.
  void rootWasNotSent(Mount& mount, const String8& reason);
  void serve(ServedMountNumber number, const String8& name);
  void enqueueMount(const Mount& mount);
  void takeTurn(const Entity* root) override;
  void startServing(const Ptr<Mount>& mount);
  void wakeMountsAwaiting(const Entity* referent) override;
  /// Refuses a request that never became a mount.
  void refuse(ServedMountNumber number, const String8& reason);
  void adoptRoot(Mount& mount, In& creation);
  Ptr<StreamAdapter> newRootAdapter(Mount& mount);
  void bindRoot(Mount& mount, StreamAdapter& adapter, EntityId id);
  void completed(Mount& mount) override;
  bool isPublishedReadOnly(const Entity* entity) const override;
  void rootLeaves(Mount& mount, const String8& reason) override;
  void syncedArrived(Mount& own) override;
  bool publishes(const Entity& root) const override { return publishedRoots_.contains(&root); }

  /// The one way in which a mount ends: it takes the steps that the table gives for the event, and
  /// the end of a mount of ours ends the onward mounts that it fed on other links, or lets those
  /// that waited for it complete, or ends them too if its replica is a copy that nothing fills.
  void endMount(Mount& mount, MountEnd event, const String8& reason = {});
  /// A move of mounts on the link, and in a build with assertions a move of its books, which check
  /// what it touched as the outermost move on the link ends: one that is under way may make others,
  /// and the books agree only once it is done.
  class Move {
   public:
#ifdef NDEBUG
    explicit Move(const Link&) {}
#else
    explicit Move(const Link& link);
    ~Move();
    Move(const Move&) = delete;
    Move& operator=(const Move&) = delete;

   private:
    LinkBooks& books_;
#endif
  };
  /// Tells the peer that this side ends a mount for `event`: a served one that is refused here is
  /// refused there.
  void tellEnd(Mount& mount, MountEnd event, const String8& reason);
  /// Gives the name up, and with the last name of its root, the mounts of it that wait their turn.
  void withdraw(const String8& name);
  /// Its root has left its tree since it was published: the name is free again.
  static bool hasLostItsRoot(const Publication& publication);
  /// The same of the publication that a served mount mounts, or had, if it has been withdrawn; or
  /// its root is a copy that nothing fills. The mount cannot follow an owner.
  bool hasLostItsRoot(const Mount& served) const;
  /// Why a mount of a root that has left its tree ends, or is refused.
  static const char* leftReason(const Entity& root);
  bool overlapsMount(const Entity& root) const;
  /// The roots of live mounts of the link, or what lies above them, have another parent, or none:
  /// where each lies, and the path that its tree is kept by, follow it, and a mount ends if another
  /// of the link's mounts lies above it now.
  void rootsMoved(const std::vector<Ptr<const Entity>>& roots);

  // LinkRelays.cpp: what a replica that is published onward owes the mounts of it.
  void followFeeds(Mount& served) const;
  void feedChanged(const Mount& feed, bool starts);
  /// The feed is complete, or has ended before it began: the onward mounts that waited for it may
  /// complete.
  void feedCompleted(const Mount& feed) const;
  /// The link of an adapter that is on one, which its demuxer knows as the link's side.
  static Link& linkOf(const StreamAdapter& adapter);
  /// The live mount of a root that a walk found, or null if a step before has ended it.
  static Mount* liveMountOf(const StreamAdapter& root);

  // LinkOmissions.cpp: what a peer could not send, and who must hear of it.
  /// The peer could not send what `text` says, of `about`, or of the entity that the text names
  /// if that is null. The tree of the mount that holds `about`, or else the trees that the text's
  /// path names, keep it, unless it is told back, and the other peers of those trees hear of it;
  /// one that names no tree goes to the other peers of each tree of the link that may bring
  /// changes, and is kept for them all.
  void omissionReported(const String8& text, const Entity* about);
  /// A peer that may only read tells back `text`, of `about`, or else of the tree at `subject`: the
  /// feeds of `about`, or of the trees that the text names, hear it.
  void tellFeeds(std::string_view subject, const String8& text, const Entity* about);
  /// The tree of the live mount that holds `entity` on the link, or null.
  KeptOmissions::Tree* treeHolding(const Entity& entity);
  /// Calls `visit(KeptOmissions::Tree&)` for the tree that holds `about`, or, if it is null or in
  /// none, for each tree that the quoted path `subject` names.
  template <class Visit>
  void forEachTreeNamed(std::string_view subject, const Entity* about, Visit visit) {
    if (KeptOmissions::Tree* tree = about ? treeHolding(*about) : nullptr) return visit(*tree);
    keptOmissions_.forEachTreeOf(subject, visit);
  }
  /// This side could not pass on a change of `entity`'s: the other links of its tree that may have
  /// made it hear, told back.
  void tellBack(const String8& text, const Entity& entity) override;
  /// Writes an omission, or holds it while the peer does not read: one that another link has heard
  /// of, and one that this link tells back to its peer, of a write of the peer's that it refused or
  /// that goes no further towards the owner.
  void tellOmission(const String8& text, const Entity* about) override;
  void tellHeldOmissions();
  /// Makes one entry of each link's, which may bring changes if any of them did.
  static void merge(Sharers& sharers);
  /// Tells each link of merged `sharers`, of `about`; one told back goes only to those that may
  /// bring changes.
  static void tellEach(const Sharers& sharers, const String8& text, bool isToldBack,
                       const Entity* about);
  /// The peer has sent the value at a place that an omission names again: `foo`, or `foo['key']`
  /// for an entry (StreamAdapter::valueArrived()). The text is forgotten by every tree of the
  /// link that kept it. Returns true if the mount's tree had kept one.
  bool forgetOmission(Mount& mount, const Entity& entity, const String8& place) override;
  /// Tells the peer of a served mount what the tree's other mounts keep.
  void tellOmissionsKept(const Mount& served);

  /// The engine: the entities on the link, whose turn it is, and the errors yet to be heard.
  std::unique_ptr<Demuxer> demuxer_;
  Ptr<Out> out_;  ///< The demuxer's, which it holds as long as the link lives.
  ErrorHandler errorHandler_;
  std::string partialRecord_;      ///< A record that has not all arrived yet.
  size_t bytesToSkip_ = 0;         ///< The rest of a record that was too long.
  bool deliveringErrors_ = false;  ///< The handler has the errors; those it causes wait for it.
  /// Omissions for the peer that wait for room, from other links and from this one: at most
  /// maxHeldOmissions for all the link's trees, each once. Those beyond are only counted, by the
  /// reason that each gives, for a few reasons (kiv/log/OmissionText.h).
  struct HeldOmission {
    String8 text;
    EntityId to;  ///< The entity that it names, as the record goes to it, or the connection.
    Ptr<const Mount> mount;  ///< The mount that held that entity as the text was held, or null.
  };
  std::vector<HeldOmission> heldOmissions_;
  std::unordered_set<std::string> heldOmissionTexts_;  ///< The same, to find one.
  std::map<std::string, size_t> omissionsLeftOut_;
  static constexpr size_t maxHeldOmissions = 100;
  /// What the peer could not send, by the trees that lack it.
  KeptOmissions keptOmissions_{*this};

  std::map<String8, Publication> publications_;
  std::unordered_map<const Entity*, PublishedRoot> publishedRoots_;
  MountedTrees trees_;  ///< The roots of the served mounts, and of our live ones.
  /// The mounts, served and ours, and the unmounts in flight; the one mover of a mount.
  std::unique_ptr<LinkBooks> books_;
  U64 outputCalls_ = 1;  ///< A root is started once between two of them at most.
  /// True if a record to an id that names no entity may be one that the peer sent to the tree of a
  /// mount that we unmounted, before it heard. Any id can be: the tree's members may be numbered
  /// on either side, and an entity may have left the link under an id while the mount lived.
  bool mayBeForUnmounted() const;
};

}  // namespace Kiv::NboAttrLog
