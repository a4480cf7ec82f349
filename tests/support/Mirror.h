// A root, its replica, and the attribute log between them, which a test can read, stall and forge.
#pragma once

#include <gmock/gmock.h>
#include <mirroring/MirroringAttrLog.h>
#include <support/Catalogue.h>
#include <support/LinkPair.h>
#include <support/Reactors.h>
#include <support/Records.h>

namespace Kiv::NboAttrLog {

/// So that a failing expectation shows what a host heard.
inline void PrintTo(const Error& error, std::ostream* out) {
  *out << "{kind " << error.kind << ": " << error.text << "}";
}

}  // namespace Kiv::NboAttrLog

namespace Support {

using Kiv::NboAttrLog::Access;
using Kiv::NboAttrLog::Error;
using Kiv::NboAttrLog::Limits;
using Marker = Record::Marker;
using SyncMode = Kiv::StreamAdapter::SyncMode;

/// The smallest that a link takes, so that little data fills the buffer.
constexpr Limits tightLimits{.bufferSize = 49152, .maxRecordSize = 32768, .maxTextSize = 200'000};

MATCHER_P2(IsError, kind, text, "") {
  *result_listener << "which says " << arg.text;
  return arg.kind == kind && arg.text.view().find(text) != std::string_view::npos;
}

/// An error whose text ends with `text`, as one that carries an exception's text does.
MATCHER_P2(IsErrorEndingWith, kind, text, "") {
  *result_listener << "which says " << arg.text;
  return arg.kind == kind && arg.text.view().ends_with(text);
}

/// A text in which a misplaced piece shows.
inline Kiv::String8 longText(size_t size, char seed = 'a') {
  std::string text;
  while (text.size() < size) text += seed + std::to_string(text.size());
  return std::string_view(text).substr(0, size);
}

/// The entity's adapter on that link, as its generated class.
template <class Entity>
auto adapterOn(const Link& link, const Ptr<Entity>& entity) {
  return Kiv::staticCast<typename Entity::KivNboAttrLogSa>(entity->kivNboAttrLogSa(link.out()));
}

/// Notes what it hears, then does as the test says.
struct Hearing {
  void hear(const Kiv::String8& what) {
    heard.emplace_back(what.view());
    if (answer) answer();
  }
  std::vector<std::string> heard;
  std::function<void()> answer;
};

struct ConfigHearing : Mirroring::Config::NotifieeConst, Hearing {
  void onSession(Kiv::Name key) override { hear(key); }
  void onDefaultSessionConfig() override { hear("defaultSessionConfig"); }
};

struct SessionHearing : Mirroring::Session::NotifieeConst, Hearing {
  void onSrcIntf(Kiv::Name key) override { hear(key); }
  void onDestIntf() override { hear("destIntf"); }
  void onSessionId() override { hear("sessionId"); }
};

/// Fails the test if an error was reported and not taken.
template <class Root>
struct Mirror : LinkPair {
  explicit Mirror(Ptr<Root> published, Access access = Access::readOnly, const Limits& limits = {},
                  const Ptr<Root>& earlierReplica = nullptr)
      : LinkPair(limits), root(std::move(published)) {
    owner->publish("root", root, access);
    mount = replica->mount("root", earlierReplica);
    transfer(*replica, *owner);
  }
  ~Mirror() {
    for (const auto* errors : {&ownerErrors, &replicaErrors}) {
      for (const Error& error : *errors) ADD_FAILURE() << "unexpected error: " << error.text;
    }
  }

  Ptr<Root> copy() const { return mount->root<Root>(); }
  Kiv::EntityId id(const Ptr<const Kiv::Entity>& entity) const { return idOn(*owner, *entity); }
  Kiv::EntityId id() const { return id(root); }

  /// Delivers one buffer of the owner's, and returns it.
  Records step() {
    unstall();
    return decode(transfer(*owner, *replica));
  }
  /// Delivers all that the owner has to say, and returns it.
  Records sent() {
    unstall();
    return all(*owner, *replica);
  }
  /// The same from the replica to the owner.
  Records sentBack() { return all(*replica, *owner); }

  /// Fills the owner's empty buffer but for `room` bytes, until the next delivery.
  void stall(size_t room = 0) {
    for (filler_ = 0; owner->out()->freeSpace() > room; ++filler_) owner->out()->put(Kiv::U8{});
  }
  void unstall() { owner->outputSent(std::exchange(filler_, 0)); }
  size_t writtenSinceStall() const { return owner->out()->bytes().size() - filler_; }

  /// Gives the replica records that the owner did not write.
  void forge(const Records& records) { replica->receive(encode(records)); }

  /// Delivers everything: the replica must then equal the root, and have written nothing.
  void expectConverged() {
    sent();
    EXPECT_TRUE(mount->isComplete());
    EXPECT_TRUE(describe(*copy()) == describe(*root)) << describe(*copy()).substr(0, 2000);
    EXPECT_THAT(sentBack(), testing::IsEmpty());
  }
  template <class... Matchers>
  static void expectErrors(std::vector<Error>& errors, Matchers... matchers) {
    EXPECT_THAT(std::exchange(errors, {}), testing::ElementsAre(matchers...));
  }

  Ptr<Root> root;
  Ptr<Kiv::NboAttrLog::Mount> mount;

 private:
  static Records all(Link& from, Link& to) {
    std::string bytes;
    for (int turn = 0; from.hasOutput(); ++turn) {
      if (turn > 10'000) throw std::runtime_error("the link never falls quiet");
      bytes += transfer(from, to);
    }
    return decode(bytes);
  }

  size_t filler_ = 0;
};

/// A mirror whose mount is complete.
template <class Root>
struct Synced : Mirror<Root> {
  explicit Synced(Ptr<Root> published, Access access = Access::readOnly, const Limits& limits = {})
      : Mirror<Root>(std::move(published), access, limits) {
    this->expectConverged();
  }
};

}  // namespace Support
