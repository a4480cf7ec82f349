/*
 * Cuts a byte string into framed records and joins them again, so that mutators and hosts can work
 * on whole records; bytes that do not frame are kept.
 */
#include <fuzz/Input.h>
#include <kiv/log/Out.h>

namespace Fuzz {

using namespace Kiv::NboAttrLog;

namespace {

std::string recordOf(const MsgHeader& header, std::string_view payload) {
  Out out;
  RecordWriter record(out, header);
  out.putBytes(payload);
  record.end();
  return std::string(out.bytes());
}

}  // namespace

Input::Input(std::string_view bytes) {
  if (bytes.size() < 2) return;
  trees = bytes[0];
  options = bytes[1];
  append(bytes.substr(2));
}

void Input::append(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t size = bytes.size();
    if (size >= MsgHeader::encodedSize) {
      const Frame frame = Frame::decode(bytes.data());
      if (frame.isSound()) size = MsgHeader::encodedSize + frame.length;
    }
    // A sound frame may claim more bytes than are left. Then substr clips the record, and the
    // prefix removed is the size of what was stored, so the view is not overrun.
    bytes.remove_prefix(records.emplace_back(bytes.substr(0, size)).size());
  }
}

std::string Input::bytes() const {
  std::string all{static_cast<char>(trees), static_cast<char>(options)};
  for (const std::string& record : records) all += record;
  return all;
}

std::string recordOf(HostStep step) { return recordOf({{}, static_cast<U8>(step)}, {}); }

MsgHeader headerOf(std::string record) {
  record.resize(MsgHeader::encodedSize);
  return Frame::decode(record.data()).header;
}

void reframe(std::string& record) {
  const MsgHeader header = headerOf(record);
  // Only the two ids are carried over; the writer makes the rest of the header anew. substr throws
  // if the record is shorter than a header.
  record = recordOf({header.entityId, header.attributeId}, record.substr(MsgHeader::encodedSize));
}

}  // namespace Fuzz
