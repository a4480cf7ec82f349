/*
 * Prints a line when a session is created or deleted, from a reactor that main() registers before
 * it makes any change.
 */
#include <mirroring/Mirroring.h>

#include <iostream>

struct SessionPrinter : Mirroring::Config::NotifieeConst {
  void onSession(Kiv::Name name) override {
    // Both events arrive here, and a deleted session is no longer found.
    const bool exists = bool(notifier()->session(name));
    std::cout << "session " << name << (exists ? " was created\n" : " was deleted\n");
  }
};

int main() {
  const auto config = Mirroring::configFactory("config");
  const auto printer = Kiv::makePtr<SessionPrinter>();
  printer->notifierIs(config);
  printer->isRegisteredNotifieeIs(true);

  const auto session = config->sessionIs("span1");
  session->srcIntfIs("Ethernet1", Mirroring::directionRx);
  session->addIntf("Ethernet48");
  config->sessionDel("span1");
}
