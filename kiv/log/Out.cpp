/*
 * Keeps the unsent bytes as one contiguous run in growing storage, written at the back and
 * consumed at the front. Lengths are not known ahead: zeros or a gap hold their place until the
 * section or record ends. Storage is reclaimed as the run empties, or when a write finds too
 * little room behind it.
 */
#include <kiv/log/In.h>
#include <kiv/log/Out.h>

#include <algorithm>
#include <limits>

namespace Kiv::NboAttrLog {

Out::Out(const Limits& limits, String8 peerName) : limits_(limits), peerName_(std::move(peerName)) {
  if (limits.bufferSize < minBufferSize) throwRangeException("bufferSize is below 49152");
  if (limits.maxRecordSize < maxMessageSize()) throwRangeException("maxRecordSize is below 32768");
  if (limits.maxRecordSize > std::numeric_limits<U32>::max()) {
    throwRangeException("maxRecordSize does not fit a record's length field");
  }
}

// The pointer is not cleared when the link closes, so the demuxer decides whether it may still be
// used.
Ptr<In> Out::reverseLog() const { return demuxer_ ? reverseLog_ : nullptr; }

void Out::consume(size_t count) {
  if (count > bytes().size()) throwRangeException("more bytes were consumed than were waiting");
  front_ += count;
  if (front_ != back_) return;
  // Give back what one oversized record took.
  if (static_cast<size_t>(end_ - storage_.get()) / 4 > limits_.bufferSize) {
    storage_.reset();
    end_ = nullptr;
  }
  front_ = back_ = storage_.get();
}

void Out::makeRoom(size_t count) {
  constexpr size_t smallest = 4096;
  const std::string_view waiting = bytes();
  const size_t needed = waiting.size() + count;
  // Sliding pays only while it frees a good part of the storage.
  if (needed * 3 / 2 <= static_cast<size_t>(end_ - storage_.get())) {
    std::copy(waiting.begin(), waiting.end(), storage_.get());
  } else {
    const size_t capacity = std::max(needed * 2, smallest);
    auto larger = std::make_unique_for_overwrite<char[]>(capacity);
    std::copy(waiting.begin(), waiting.end(), larger.get());
    storage_ = std::move(larger);
    end_ = storage_.get() + capacity;
  }
  // The starts of the open record and section are offsets from front_, so they survive the move;
  // pointers and views into the old bytes do not.
  front_ = storage_.get();
  back_ = front_ + waiting.size();
}

void Out::putBytes(std::string_view bytes) {
  if (bytes.size() > limits_.maxRecordSize) throwTooLong();
  std::copy(bytes.begin(), bytes.end(), extend(bytes.size()));
}

void Out::currentPayloadSectionIs(PayloadSection section) {
  if (sectionStart_) endSection();
  put(static_cast<U8>(section));
  put(U32{0});
  // Never zero, as five bytes have just been written, so zero can mean that no section is open.
  sectionStart_ = bytes().size();
}

void Out::endSection() {
  store(front_ + sectionStart_ - sizeof(U32), static_cast<U32>(bytes().size() - sectionStart_));
  sectionStart_ = 0;
}

void Out::throwTooLong() const {
  throw AttrLogRecordException(
      format("the record is longer than the limit of %zu bytes", limits_.maxRecordSize));
}

const Ptr<Out>& operator<<(const Ptr<Out>& out, const String8& text) {
  const std::string_view bytes = text.view();
  out->put(static_cast<U32>(bytes.size()));
  out->putBytes(bytes);
  return out;
}

void writePiece(Out& out, String8::IteratorConst& position, size_t limit) {
  const std::string_view rest = position.rest();
  const std::string_view piece = rest.substr(0, limit);
  // Ten characters with a limit of 4 go as 4 (first), 4 (no flag) and 2 (last). An empty string is
  // one empty piece with both flags.
  out.put(static_cast<U8>((position.index() == 0 ? PieceFlag::first : 0) |
                          (piece.size() == rest.size() ? PieceFlag::last : 0)));
  out.putBytes(piece);
  position += piece.size();
}

}  // namespace Kiv::NboAttrLog
