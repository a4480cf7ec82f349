#include <mirroring/Mirroring.h>

namespace Mirroring {

void Session::addIntf(Kiv::String8 intfName) {
  if (intfName.empty()) Kiv::throwRangeException("addIntf: intfName is empty");
  targetIntfIs(std::move(intfName));
}

void Session::delIntf(Kiv::String8 intfName) {
  if (!targetIntf(intfName)) {
    Kiv::throwRangeException("delIntf: " + Kiv::valueToStrep(intfName) + " is not a destination");
  }
  targetIntfDel(std::move(intfName));
}

}  // namespace Mirroring
