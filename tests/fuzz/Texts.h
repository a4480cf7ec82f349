// The input of the text fuzzer is a byte that picks one of these types, and then the text.
#pragma once

#include <support/Catalogue.h>

namespace Fuzz {

/// Every type that has a parser, builtins and enumerations too.
std::vector<Kiv::KivType*> parsedTypes();

/// Fills the top directory with a tree of each type that can stand there, for texts to name.
/// Returns all of their entities.
std::vector<Kiv::Ptr<Kiv::GenericIf>> fillDirectory();

}  // namespace Fuzz
