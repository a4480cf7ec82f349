// A relay of three processes over real sockets: an owner, a relay that mounts the owner's tree and
// publishes its replica onward, and a far replica that mounts it there. The owner and the far
// replica write at once, each to sessions of its own, and the relay's feed starts again on a new
// socket while they do. Once both have stopped, the three must become equal, and nobody may hear an
// error that the log had no cause to report.
//
// The processes' turns interleave as the kernel pleases, so a seed decides what they do, not when.
#pragma once

#include <support/Catalogue.h>

namespace Simulation {

void playThreeProcesses(Support::Generator& generator);

}  // namespace Simulation
