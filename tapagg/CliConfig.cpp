/*
 * Counts tap aggregation as enabled in any mode but tapAggModeNone.
 */
#include <tapagg/TapAggCommon.h>

namespace TapAgg {

bool CliConfig::enabled() const { return mode_ != tapAggModeNone; }

}  // namespace TapAgg
