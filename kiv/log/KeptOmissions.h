// What the peer of one link said that it could not send, kept for the trees whose replicas lack it.
//
// A report names its entity by the path from the top, and each tree of the link is known by its
// root's path: the trees that a report names are found from the prefixes of the report's own path,
// so that what it costs is in proportion to its text, whatever the link holds. Roots that share a
// path share what is kept for it, once.
#pragma once

#include <kiv/log/Mount.h>

#include <map>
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

  /// Other links, each with whether one of its mounts there may bring changes.
  using LinkList = std::vector<std::pair<Link*, bool>>;
  /// A LinkList as it was when Mount::sharingVersion() was `version`.
  struct OtherLinks {
    LinkList links;
    /// Some of the mounts may bring changes: without one, the trees lack nothing of the peer's.
    bool lackChanges = false;
    U64 version = ~U64{0};
    bool isCurrent() const { return version == Mount::sharingVersion(); }
  };
  struct Tree {
    /// The live mounts of the link whose root has the path: as many as the roots that share it.
    std::unordered_set<Mount*> mounts;
    Mount::Omissions omissions;
    /// Those of the other links that mount the trees of the mounts that may bring changes.
    OtherLinks sharers;
  };

  KeptOmissions() = default;
  KeptOmissions(const KeptOmissions&) = delete;
  KeptOmissions& operator=(const KeptOmissions&) = delete;

  /// The mount is live: its tree keeps what it lacks from now on.
  void insert(Mount& mount);
  /// The mount has ended. What was kept for its path goes with the last mount of that path, and
  /// what names none with the last mount of the link.
  void erase(Mount& mount);

  /// Calls `visit(Tree&)` for each path of a root that the quoted path `subject` lies at or below.
  template <class Visit>
  void forEachTreeOf(std::string_view subject, Visit visit);
  /// Calls `visit(Tree&)` for each.
  template <class Visit>
  void forEachTree(Visit visit) {
    for (auto& [path, tree] : trees_) visit(tree);
  }
  /// Of every tree, for a text that names none.
  OtherLinks& everyTreesSharers() { return everyTreesSharers_; }

  /// Texts that name no tree of the link, which every tree may lack.
  const std::vector<String8>& unnamed() const { return unnamed_; }
  void keepUnnamed(const String8& text) {
    if (unnamed_.size() < maxKept) unnamed_.push_back(text);
  }

 private:
  std::unordered_map<std::string, Tree> trees_;  ///< By the root's quoted path.
  /// How many paths there are of each length: no longer prefix of a report can name a tree.
  std::map<size_t, size_t> pathLengths_;
  std::vector<String8> unnamed_;
  OtherLinks everyTreesSharers_;
  std::string prefix_;  ///< Reused by each lookup.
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
