#include "utils/ByteArrayDataWriter.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

namespace norvane::utils {

ByteArrayDataWriter::ByteArrayDataWriter() : buf_(new uint8_t[32]), cap_(32), count_(0) {}

void ByteArrayDataWriter::grow(size_t n) {
  const size_t limit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  size_t needed = static_cast<size_t>(count_) + n;
  if (n > limit || needed > limit) throw std::length_error("ByteArrayDataWriter: too large");
  size_t cap = std::min(limit, std::max(needed, static_cast<size_t>(cap_) * 2));
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[cap]);
  if (count_ > 0) std::memcpy(bigger.get(), buf_.get(), static_cast<size_t>(count_));
  buf_ = std::move(bigger);
  cap_ = static_cast<int32_t>(cap);
}

void ByteArrayDataWriter::writeIntBE(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  uint8_t* p = grab(4);
  for (int i = 3; i >= 0; --i, u >>= 8) p[i] = static_cast<uint8_t>(u);
}

void ByteArrayDataWriter::writeIntLE(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  uint8_t* p = grab(4);
  for (int i = 0; i < 4; ++i, u >>= 8) p[i] = static_cast<uint8_t>(u);
}

void ByteArrayDataWriter::writeLongBE(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  uint8_t* p = grab(8);
  for (int i = 7; i >= 0; --i, u >>= 8) p[i] = static_cast<uint8_t>(u);
}

void ByteArrayDataWriter::writeLongLE(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  uint8_t* p = grab(8);
  for (int i = 0; i < 8; ++i, u >>= 8) p[i] = static_cast<uint8_t>(u);
}

void ByteArrayDataWriter::writeFloatBE(float f) { writeIntBE(std::bit_cast<int32_t>(f)); }
void ByteArrayDataWriter::writeFloatLE(float f) { writeIntLE(std::bit_cast<int32_t>(f)); }
void ByteArrayDataWriter::writeDoubleLE(double d) { writeLongLE(std::bit_cast<int64_t>(d)); }

void ByteArrayDataWriter::writeVarData(std::span<uint8_t> groups, int32_t n) {
  if (n < 0 || static_cast<size_t>(n) > groups.size()) throw std::out_of_range("writeVarData: index out of range");
  for (int32_t i = 0; i + 1 < n; ++i) groups[static_cast<size_t>(i)] |= 0x80;
  writeBytes(groups.first(static_cast<size_t>(n)));
}

void ByteArrayDataWriter::insert(int32_t offset, std::span<const uint8_t> bytes) {
  if (offset < 0 || offset > count_) throw std::invalid_argument("");
  if (bytes.empty()) return;
  const uint8_t* b = buf_.get();
  if (bytes.data() >= b && bytes.data() < b + cap_) {  // our own bytes: copy before growing
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    insert(offset, copy);
    return;
  }
  const int32_t oldCount = count_;
  grab(bytes.size());
  uint8_t* base = buf_.get();
  std::memmove(base + offset + bytes.size(), base + offset, static_cast<size_t>(oldCount - offset));
  std::memcpy(base + offset, bytes.data(), bytes.size());
}

}  // namespace norvane::utils
