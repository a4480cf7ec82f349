// A reactor that does what a test tells it to, and the ways in which a dispatch can be run.
#pragma once

#include <gmock/gmock.h>
#include <kiv/core/ScopedValue.h>
#include <mirroring/Mirroring.h>
#include <support/Reactors.h>

#include <functional>

namespace Support {

/// Notes its label for a change of sessionId, and label:event for anything else.
struct Probe : Mirroring::Session::Notifiee {
  Probe(Journal& journal, Kiv::String8 label) : journal(journal), label(std::move(label)) {}

  void onSessionId() override { hear(label); }
  void onSrcIntf(Kiv::Name key) override { hear(label + ":" + key); }
  void onZeroReferences() override {
    journal.note(label + ":zero");
    if (atZero) atZero();
  }
  void onNotificationException(Kiv::AttributeId id) override {
    journal.note(label + Kiv::format(":failed %d", id));
    if (rethrows) throw;
  }

  void hear(const Kiv::String8& line) {
    journal.note(line);
    // A copy, since the action may destroy this reactor.
    if (const auto action = act) action();
  }

  Journal& journal;
  Kiv::String8 label;
  std::function<void()> act;
  std::function<void()> atZero;
  bool rethrows = false;
};

/// Dispatch has a short path for the usual list. Each of the other settings takes it off that path.
enum class Setting { usual, crowded, withUnregistered, withUnheld, threadSafe };

inline const auto everySetting =
    testing::Values(Setting::usual, Setting::crowded, Setting::withUnregistered,
                    Setting::withUnheld, Setting::threadSafe);

inline std::string settingName(const testing::TestParamInfo<Setting>& info) {
  return std::array{"usual", "crowded", "withUnregistered", "withUnheld", "threadSafe"}[info.index];
}

class ProbedSession : public testing::TestWithParam<Setting> {
 protected:
  using Bystander = Mirroring::Session::Notifiee;

  ProbedSession() {
    if (GetParam() == Setting::crowded) {
      while (crowd_.size() < 20) crowd_.push_back(listener<Bystander>(session));
    } else if (GetParam() == Setting::withUnregistered) {
      crowd_.push_back(listener<Bystander>(session));
      crowd_.back()->isRegisteredNotifieeIs(false);
    } else if (GetParam() == Setting::withUnheld) {
      listen(unheld_, session);
    }
  }

  Kiv::Ptr<Probe> probe(const char* label) { return listener<Probe>(session, journal, label); }

  /// Changes the session, and returns what was heard.
  Journal::Lines change() {
    session->sessionIdIs(++lastId_);
    return journal.take();
  }

  Journal journal;
  Kiv::Ptr<Mirroring::Session> session = Kiv::makePtr<Mirroring::Session>("watched");

 private:
  Kiv::ScopedValue<bool> threadSafe_{Kiv::VFPtrInterface::enableThreadSafePointers,
                                     GetParam() == Setting::threadSafe};
  std::vector<Kiv::Ptr<Bystander>> crowd_;
  Bystander unheld_;
  int lastId_ = 0;
};

}  // namespace Support
