// Resolves a module's names, refuses what the runtime cannot do, and hands out ids and dirty bits.
#pragma once

#include <modelc/Model.h>

namespace Modelc {

/// The module's imports must be checked already. Raises Error at the first mistake.
void check(Module& module);

}  // namespace Modelc
