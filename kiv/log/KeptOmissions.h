// What the peer of one link said that it could not send, kept for the trees whose replicas lack it.
//
// A report names its entity by the path from the top, and each tree of the link is known by its
// root's path: the trees that a report names are found from the prefixes of the report's own path,
// so that what it costs is in proportion to its text, whatever the link holds. Roots that share a
// path share what is kept for it, once, and what their mounts share with other links (Sharing). A
// path of more than one mount, and a link of more than one path for all of its trees, count the
// other links that share them as the mounts begin and end, and a report reads the count; a path of
// one mount, the usual case, counts nothing, and a report finds the other links' mounts at, above
// and below its root in the index (MountIndex).
#pragma once

#include <kiv/log/Mount.h>
#include <kiv/log/MountIndex.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Kiv::NboAttrLog {

class Link;

class KeptOmissions {
 public:
  /// For each path, and for the texts that name none; a peer could send any number.
  static constexpr size_t maxKept = 100;

  struct Tree {
    /// The live mounts of the link whose root has the path: as many as the roots that share it.
    std::unordered_set<Mount*> mounts;
    Mount::Omissions omissions;
    std::shared_ptr<Sharing> sharing;
  };

  explicit KeptOmissions(Link& link) : link_(&link) {}
  ~KeptOmissions();
  KeptOmissions(const KeptOmissions&) = delete;
  KeptOmissions& operator=(const KeptOmissions&) = delete;

  /// The mount is about to be live: its tree keeps what it lacks from now on, and what it shares.
  /// A tree that gains its second mount, or a link its second path, begins to count its pairs.
  void insert(Mount& mount);
  /// The mount has ended. What was kept for its path goes with the last mount of that path, and
  /// what names none with the last mount of the link; a tree left with one mount, or a link with
  /// one path, counts its pairs no more.
  void erase(Mount& mount);
  /// The live mount's root may lie elsewhere now: if its path has changed, its tree is the one of
  /// the new path from now on, as if it were inserted there, and erased from its old one, while
  /// what names no tree stays kept.
  void moved(Mount& mount);
  /// The tree that the mount is in, or null.
  Tree* treeOf(const Mount& mount) {
    const auto path = paths_.find(&mount);
    return path == paths_.end() ? nullptr : &trees_.at(path->second);
  }

  /// Calls `visit(Tree&)` for each path of a root that the quoted path `subject` lies at or below.
  template <class Visit>
  void forEachTreeOf(std::string_view subject, Visit visit);
  /// What every tree shares, for a text that names none.
  const Sharing::OtherLinks& everyTree() const { return everyTree_; }
  /// Appends the other links that share `tree`, or any tree of the link, with whether one of their
  /// mounts there may bring changes: a link may come more than once.
  static void appendSharers(const Tree& tree, Sharers& sharers);
  void appendEverySharer(Sharers& sharers) const;

  /// Checks, in a build with assertions, that what each tree and the link count of the pairs that
  /// they share, and of their mounts that may bring changes, equals a count made afresh from the
  /// index, and that each mount that is in a tree is in the one of its path and counts in its
  /// sharing.
  void checkCounts() const;
  /// True if the tree of `path` keeps the live mount, which counts in the tree's sharing.
  bool keepsAt(const Mount& mount, std::string_view path) const;

  /// Keeps the omission for the tree, unless it keeps as many as it may.
  static void keep(Tree& tree, const std::shared_ptr<const Mount::Omission>& omission);
  /// The tree forgets what it kept of that text.
  static void forget(Tree& tree, const String8& text);
  /// Texts that name no tree of the link, which every tree may lack.
  const std::vector<String8>& unnamed() const { return unnamed_; }
  void keepUnnamed(const String8& text);
  /// True while some link of the process keeps a text for its trees. Until one does, a mount that
  /// completes has nothing to hear of the others': in a tree that thousands of links share, it
  /// need not look at each of them for it.
  static bool anyIsKept() { return keptTexts_.load(std::memory_order_relaxed) > 0; }

 private:
  /// Takes the mount from the tree of `path`. Returns false if it was not there.
  bool leave(Mount& mount, const std::string& path);
  /// Counts the pairs of what `tree` shares into `into`, from its own count or from the index.
  static void countPairs(const Tree& tree, Sharing::OtherLinks& into);
  static void stopCounting(Sharing::OtherLinks& links);
  /// Tells the tree's mounts that what their link counts of their pairs may have changed.
  static void countingChanged(const Tree& tree);

  std::unordered_map<std::string, Tree> trees_;  ///< By the root's quoted path.
  /// The path that each mount's tree is kept by: where its root lay as it was inserted, or as it
  /// last moved(). The books hold it to where the root lies now.
  std::unordered_map<const Mount*, std::string> paths_;
  /// How many paths there are of each length: no longer prefix of a report can name a tree.
  std::map<size_t, size_t> pathLengths_;
  std::vector<String8> unnamed_;
  Link* link_;
  Sharing::OtherLinks everyTree_;
  std::string prefix_;  ///< Reused by each lookup.
  /// Of every link, as links in other threads count too.
  static inline std::atomic<size_t> keptTexts_ = 0;
};

// The path of a tree is a prefix of the subject that ends where a name does, closed by a quote.
template <class Visit>
void KeptOmissions::forEachTreeOf(std::string_view subject, Visit visit) {
  if (trees_.empty() || subject.size() < 2) return;
  const size_t longest = pathLengths_.rbegin()->first;
  for (size_t end = 1; end < subject.size() && end < longest; ++end) {
    const bool endsName = subject[end] == '/' || end == subject.size() - 1;
    if (!endsName) continue;
    prefix_.assign(subject.substr(0, end));
    prefix_ += '\'';
    if (const auto found = trees_.find(prefix_); found != trees_.end()) visit(found->second);
  }
}

}  // namespace Kiv::NboAttrLog
