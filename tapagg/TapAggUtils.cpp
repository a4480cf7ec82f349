/*
 * Chooses the truncation size in force, the configured one before the hardware's default.
 */
#include <tapagg/TapAggUtils.h>

namespace TapAgg {

Kiv::U32 getGlobalTruncationSize(const CliConfig::PtrConst& tapAggCliConfig,
                                 const HwStatus::PtrConst& tapAggStatus) {
  // Asked even when the default is not needed: a configured 160 with a null status still raises.
  if (!tapAggStatus) Kiv::throwRangeException("getGlobalTruncationSize: tapAggStatus is null");
  if (!tapAggCliConfig) {
    Kiv::throwRangeException("getGlobalTruncationSize: tapAggCliConfig is null");
  }
  const Kiv::U32 configured = tapAggCliConfig->globalTruncationSize();
  return configured != 0 ? configured : tapAggStatus->globalTruncationSizeDefault();
}

}  // namespace TapAgg
