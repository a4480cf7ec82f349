// A byte out of place breaks the framing, which ends the link at once. So most mutations work on
// whole records, and keep them framed.

#include <fuzz/Input.h>
#include <support/Records.h>

#include <algorithm>
#include <random>

using namespace Fuzz;

extern "C" size_t LLVMFuzzerMutate(U8* data, size_t size, size_t maxSize);

namespace {

// Where the fields of a header lie.
constexpr size_t entityIdOffset = 4;
constexpr size_t entityIdSize = 8;
constexpr size_t attributeIdOffset = 12;

using Random = std::minstd_rand;

void mutatePayload(std::string& record) {
  constexpr size_t growth = 64;
  const size_t size = record.size() - MsgHeader::encodedSize;
  record.resize(record.size() + growth);
  auto* payload = reinterpret_cast<U8*>(record.data() + MsgHeader::encodedSize);
  record.resize(MsgHeader::encodedSize + LLVMFuzzerMutate(payload, size, size + growth));
}

void mutateAttributeId(std::string& record, Random& random) {
  using Kiv::NboAttrLog::RecordId::mountRequest;
  const Kiv::U32 id = headerOf(record).attributeId;
  const Kiv::U32 step = random() % 20;
  const Kiv::U32 choices[] = {-id, id + step, id - step, mountRequest + step};
  Kiv::NboAttrLog::store(&record[attributeIdOffset], choices[random() % std::size(choices)]);
}

// The library reads wrapped records but writes none, so real traffic has none to start from.
void wrap(std::string& record, Random& random) {
  constexpr Kiv::U16 payloadOffset = 8;
  const auto mostly = [&](Kiv::U16 right) { return random() % 3 ? right : random() % 128; };
  const MsgHeader header = headerOf(record);
  auto payload = Support::Payload().u16(mostly(payloadOffset));
  payload.u16(mostly(0)).u32(header.attributeId);
  if (header.attributeId > 0) payload.u32(0);
  payload.raw(record.substr(MsgHeader::encodedSize));
  record = Support::Record::variable(header.entityId, Kiv::NboAttrLog::RecordId::wrapped, payload)
               .bytes();
}

// Ids stand in a header, and at the end of a record that creates or refers to an entity.
void borrowEntityId(std::string& record, const std::string& other, Random& random) {
  const auto somePlace = [&](const std::string& in) {
    const bool atEnd = in.size() >= MsgHeader::encodedSize + entityIdSize && random() % 2;
    return atEnd ? in.size() - entityIdSize : entityIdOffset;
  };
  std::string id = other.substr(somePlace(other), entityIdSize);
  // A reference has the halves the other way round.
  if (random() % 3 == 0) std::rotate(id.begin(), id.begin() + entityIdSize / 2, id.end());
  record.replace(somePlace(record), entityIdSize, id);
}

void mutate(Input& input, Random& random) {
  auto& records = input.records;
  const auto some = [&] { return records.begin() + random() % records.size(); };
  const auto chosen = some();
  const std::string other = *some();
  switch (random() % 10) {
    case 0:
      records.erase(chosen, std::min(chosen - records.begin() + 1 + random() % 8, records.size()) +
                                records.begin());
      return;
    case 1:
      records.insert(chosen + 1, other);
      return;
    case 2:
      records.insert(chosen + 1, recordOf(HostStep(random() % U8(HostStep::count))));
      return;
    case 3:
      return std::iter_swap(chosen, some());
    case 4:
      random() % 3 ? mutateAttributeId(*chosen, random) : wrap(*chosen, random);
      break;
    case 5:
    case 6:
      borrowEntityId(*chosen, other, random);
      break;
    default:
      mutatePayload(*chosen);
  }
  reframe(*chosen);
}

size_t writeTo(U8* data, size_t maxSize, const Input& input) {
  return input.bytes().copy(reinterpret_cast<char*>(data), maxSize);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(U8* data, size_t size, size_t maxSize, unsigned seed) {
  Random random(seed);
  Input input(data, size);
  std::erase_if(input.records,
                [](const auto& record) { return record.size() < MsgHeader::encodedSize; });
  if (input.records.empty() || random() % 16 == 0) return LLVMFuzzerMutate(data, size, maxSize);
  if (random() % 32 == 0) input.options = random();
  // A run is dear, and one bad record rarely keeps the next from being tried.
  for (int left = 1 << random() % 4; left > 0 && !input.records.empty(); --left)
    mutate(input, random);
  return writeTo(data, maxSize, input);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const U8* first, size_t firstSize, const U8* second,
                                            size_t secondSize, U8* out, size_t maxSize,
                                            unsigned seed) {
  Random random(seed);
  Input input(first, firstSize);
  const Input other(second, secondSize);
  const size_t from = random() % (other.records.size() + 1);
  const size_t to = std::min(from + random() % 16, other.records.size());
  input.records.insert(input.records.begin() + random() % (input.records.size() + 1),
                       other.records.begin() + from, other.records.begin() + to);
  return writeTo(out, maxSize, input);
}
