// What the tap-aggregation tests share.
#pragma once

#include <support/Mirror.h>
#include <support/Reactors.h>
#include <support/Reflect.h>
#include <tapagg/TapAggPmapCopyAttrLog.h>

namespace Support {

inline Sorn::UniqueId uniqueId(Kiv::U16 serial) { return {1, 2, serial}; }

/// The id that uniqueId() gives, as it is written.
inline std::string uniqueIdBytes(Kiv::U16 serial) {
  return Payload().u32(1).u16(2).u16(serial).bytes;
}

inline TapAgg::StripHeaderInfo stripping(const Kiv::String8& vlans) {
  TapAgg::StripHeaderInfo info;
  info.hdrTypeIs(TapAgg::dot1q);
  info.dot1qRemoveVlansIs(vlans);
  return info;
}

inline auto isRefusal(const char* text) { return IsError(Error::refusedRecord, text); }
inline auto isRefusalEndingWith(const char* text) {
  return IsErrorEndingWith(Error::refusedRecord, text);
}

/// Mounts one more root on the links of `log`, and returns its replica.
template <class Root>
Ptr<Root> mountBeside(LinkPair& log, const Kiv::String8& name, const Ptr<Root>& root) {
  log.owner->publish(name, root);
  const auto mount = log.replica->mount(name);
  transfer(*log.replica, *log.owner);
  transfer(*log.owner, *log.replica);
  return mount->template root<Root>();
}

}  // namespace Support
