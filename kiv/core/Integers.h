// The sized integers that models are declared in, and the number that names an attribute.
#pragma once

#if __cplusplus < 202002L
#error "trafficmodel's headers need C++20 or later: compile with -std=c++20, or a later standard"
#endif

namespace Kiv {

using U8 = unsigned char;
using U16 = unsigned short;
using U32 = unsigned int;
using U64 = unsigned long long;

using AttributeId = int;

}  // namespace Kiv
