// The input of the fuzzers that play a peer: a byte that picks the trees, a byte of options, and
// then what the peer sends.
#pragma once

#include <kiv/log/In.h>

#include <string>
#include <vector>

namespace Fuzz {

using Kiv::U8;
using Kiv::NboAttrLog::MsgHeader;

struct Input {
  enum Option : U8 {
    splitsRecords = 0x1,
    /// The host mounts onto replicas that it has from before.
    remounts = 0x2,
  };

  explicit Input(std::string_view bytes = {});
  Input(const U8* data, size_t size) : Input({reinterpret_cast<const char*>(data), size}) {}

  /// Adds the records in `bytes`. Whatever follows the last sound frame counts as one more.
  void append(std::string_view bytes);
  std::string bytes() const;

  U8 trees = 0;
  U8 options = 0;
  std::vector<std::string> records;
};

/// A record to no entity is not sent. It has the host do something, which its attribute id picks.
enum class HostStep : U8 { change, stall, resume, unmount, count };

std::string recordOf(HostStep step);
/// Zeroes stand in for what a short record lacks.
MsgHeader headerOf(std::string record);
/// Makes the header of a record, which must have one, sound and true to its length.
void reframe(std::string& record);

}  // namespace Fuzz
