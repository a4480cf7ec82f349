// What follows from the tap-aggregation configuration and the hardware's capabilities together.
#pragma once

#include <tapagg/TapAgg.h>
#include <tapagg/TapAggCommon.h>

namespace TapAgg {

/// The configured size in bytes, or while that is 0 the hardware's default. It does not ask
/// whether the hardware can truncate at all. Raises RangeException for a null argument.
Kiv::U32 getGlobalTruncationSize(const CliConfig::PtrConst& tapAggCliConfig,
                                 const HwStatus::PtrConst& tapAggStatus);

}  // namespace TapAgg
