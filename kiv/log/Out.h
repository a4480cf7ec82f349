// The writing side of an attribute log: a buffer of whole records that wait to be sent.
// A link makes it and shares it with its adapters, so it may outlive the link.
#pragma once

#include <kiv/core/Ptr.h>
#include <kiv/log/NetworkOrder.h>
#include <kiv/log/Record.h>

#include <bit>
#include <cassert>
#include <memory>
#include <string_view>

namespace Kiv::NboAttrLog {

class Demuxer;
class InputScope;
class In;

class Out final : public PtrInterface {
 public:
  /// The least buffer that a link takes.
  static constexpr size_t minBufferSize = 49152;
  /// The free space that the first piece of a string needs to be written at once.
  static constexpr size_t roomForFirstPiece = minBufferSize;
  /// The free room that the buffer needs to take a change, or a piece of a string, and so the least
  /// maxRecordSize. A piece's record, with its key, is no longer (StateAdapter::writePieces); any
  /// other record may be, up to maxRecordSize: one that has been started goes out whole.
  static constexpr size_t maxMessageSize() { return 32768; }

  explicit Out(const Limits& limits = {}, String8 peerName = {});

  const Limits& limits() const { return limits_; }
  const String8& peerName() const { return peerName_; }
  /// Both are null unless the buffer belongs to an open link.
  Demuxer* demuxer() const { return demuxer_; }
  /// The demuxer of the link that the buffer belongs to while it is open, and null once it has
  /// closed.
  void demuxerIs(Demuxer* demuxer) { demuxer_ = demuxer; }
  /// The demuxer's last run left work undone for lack of room, or did not.
  void backlogIs(bool backlog) { hasBacklog_ = backlog; }
  /// The reader of the same link, while it is open.
  Ptr<In> reverseLog() const;
  void reverseLogIs(In* in) { reverseLog_ = in; }

  /// The buffer size is a soft limit: a record that has been started is always written whole.
  size_t freeSpace() const {
    return bytes().size() < limits_.bufferSize ? limits_.bufferSize - bytes().size() : 0;
  }
  bool hasSufficientBuffer() const {
    return bytes().size() + maxMessageSize() <= limits_.bufferSize;
  }
  /// Whether a change may be written at once. The room that a slow peer frees belongs to what has
  /// been waiting for it, or a busy attribute would take it all.
  bool takesChanges() const { return !hasBacklog_ && hasSufficientBuffer(); }

  /// What waits to be sent. The view is valid until the next write.
  std::string_view bytes() const { return {front_, static_cast<size_t>(back_ - front_)}; }
  void consume(size_t count);
  /// Takes back what was written since bytes() had this size.
  void truncate(size_t size) { back_ = front_ + size; }

  /// Opens a record. Use RecordWriter, which also closes it.
  void nextHeaderIs(const MsgHeader& header) {
    recordStart_ = bytes().size();
    char* bytes = extend(MsgHeader::encodedSize);
    store(bytes + 4, header.entityId.first());
    store(bytes + 8, header.entityId.second());
    store(bytes + 12, static_cast<U32>(header.attributeId));
    store(bytes + 16, header.variableLength);
    store(bytes + 17, static_cast<U8>(header.fixedLength));
    store(bytes + 18, static_cast<U8>(header.elementMark));
    store(bytes + 19, header.reserved);
  }
  /// Starts a part of a creation record, and ends the one before.
  void currentPayloadSectionIs(PayloadSection section);

  template <std::unsigned_integral T>
  void put(T value) {
    store(extend(sizeof value), value);
  }
  void putBytes(std::string_view bytes);

  /// The innermost scope of the peer's input, which scopes nest on.
  const InputScope* innermostScope() const { return inputScope_; }
  /// `scope` begins within the innermost; returns that, which it must give back as it ends.
  InputScope* enterScope(InputScope& scope) { return std::exchange(inputScope_, &scope); }
  void leaveScope([[maybe_unused]] const InputScope& scope, InputScope* outer) {
    assert(inputScope_ == &scope && "input scopes end in the reverse order of their start");
    inputScope_ = outer;
  }

 private:
  friend class RecordWriter;

  char* extend(size_t count) {
    if (static_cast<size_t>(end_ - back_) < count) [[unlikely]] {
      makeRoom(count);
    }
    return std::exchange(back_, back_ + count);
  }
  void makeRoom(size_t count);

  void endRecord() {
    if (sectionStart_) [[unlikely]] {
      endSection();
    }
    const size_t length = bytes().size() - recordStart_ - MsgHeader::encodedSize;
    if (length > limits_.maxRecordSize) [[unlikely]] {
      throwTooLong();
    }
    store(front_ + recordStart_, static_cast<U32>(length));
  }
  void abandonRecord() {
    truncate(recordStart_);
    sectionStart_ = 0;
  }
  void endSection();
  [[noreturn]] void throwTooLong() const;

  // The waiting bytes lie from front_ to back_, in storage_, which ends at end_.
  char* front_ = nullptr;
  char* back_ = nullptr;
  char* end_ = nullptr;
  std::unique_ptr<char[]> storage_;
  // Offsets from front_.
  size_t recordStart_ = 0;
  size_t sectionStart_ = 0;  ///< Zero if no section is open.
  Limits limits_;
  Demuxer* demuxer_ = nullptr;
  In* reverseLog_ = nullptr;          ///< The demuxer's, which it holds as long as this.
  InputScope* inputScope_ = nullptr;  ///< The innermost.
  bool hasBacklog_ = false;           ///< The demuxer's last run left work undone for lack of room.
  String8 peerName_;
};

/// Frames one record. Unless end() succeeds, no byte of the record stays in the output.
class RecordWriter {
 public:
  RecordWriter(Out& out, const MsgHeader& header) : open_(&out) { out.nextHeaderIs(header); }
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  ~RecordWriter() {
    if (open_) open_->abandonRecord();
  }

  /// Raises AttrLogRecordException if the record is longer than the limit.
  void end() {
    open_->endRecord();
    open_ = nullptr;
  }

 private:
  Out* open_;
};

inline const Ptr<Out>& operator<<(const Ptr<Out>& out, U8 value) {
  out->put(value);
  return out;
}
inline const Ptr<Out>& operator<<(const Ptr<Out>& out, U16 value) {
  out->put(value);
  return out;
}
inline const Ptr<Out>& operator<<(const Ptr<Out>& out, U32 value) {
  out->put(value);
  return out;
}
inline const Ptr<Out>& operator<<(const Ptr<Out>& out, U64 value) {
  out->put(value);
  return out;
}
template <std::same_as<bool> Bool>
const Ptr<Out>& operator<<(const Ptr<Out>& out, Bool value) {
  return out << static_cast<U8>(value);
}
inline const Ptr<Out>& operator<<(const Ptr<Out>& out, int value) {
  return out << static_cast<U32>(value);
}
inline const Ptr<Out>& operator<<(const Ptr<Out>& out, double value) {
  return out << std::bit_cast<U64>(value);
}
inline const Ptr<Out>& operator<<(const Ptr<Out>& out, EntityId id) {
  return out << id.first() << id.second();
}
const Ptr<Out>& operator<<(const Ptr<Out>& out, const String8& text);
inline const Ptr<Out>& operator<<(const Ptr<Out>& out, const TypeId& type) {
  return out << type.fullName;
}

/// Writes a record of variable length.
template <class... Items>
void writeRecord(const Ptr<Out>& out, EntityId entity, AttributeId id, const Items&... items) {
  RecordWriter record(*out, {entity, id});
  (void)(out << ... << items);
  record.end();
}

/// Writes at most `limit` characters of a string from `position` on, and moves it past them.
void writePiece(Out& out, String8::IteratorConst& position, size_t limit);

}  // namespace Kiv::NboAttrLog
