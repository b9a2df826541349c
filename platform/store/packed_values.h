// The byte formats of a key's row in the SQLite registry store (KeyRow, and
// the packed values within it):
//   - the packed values: a key's values, in creation order, in one blob. Each
//     value is: name length (2 bytes), name, type (4 bytes), data length
//     (4 bytes), data; numbers little-endian;
//   - the data column of a key's row: the name's length (2 bytes,
//     little-endian), the name as created, then the packed values.
// docs/store_format.md describes both. Reading is inline: it runs for every
// value a listing reads.
#ifndef DOVRELIN_PLATFORM_STORE_PACKED_VALUES_H_
#define DOVRELIN_PLATFORM_STORE_PACKED_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/store/names.h"

namespace store {

constexpr size_t kPackedNameLenBytes = 2;
constexpr size_t kPackedFixedBytes = kPackedNameLenBytes + 4 + 4;
// Longest value name (the registry's own limit).
constexpr size_t kMaxValueNameLength = 16383;

inline uint32_t Get32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
    v = __builtin_bswap32(v);
  }
  return v;
}

inline size_t Get16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
    v = __builtin_bswap16(v);
  }
  return v;
}

struct PackedValue {
  const char* name;
  size_t nameLen;
  uint32_t type;
  const unsigned char* data;
  uint32_t size;
  size_t begin;  // offset of the entry in the blob
  size_t end;    // offset just past it
};

// Reads the value at *pos and moves *pos past it. False at the end (or at a
// damaged entry, which ends the list).
inline bool NextPacked(std::string_view blob, size_t* pos, PackedValue* v) {
  size_t p = *pos;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(blob.data());
  if (p + kPackedFixedBytes > blob.size()) return false;
  size_t nameLen = Get16(b + p);
  if (p + kPackedFixedBytes + nameLen > blob.size()) return false;
  v->begin = p;
  v->name = blob.data() + p + kPackedNameLenBytes;
  v->nameLen = nameLen;
  size_t q = p + kPackedNameLenBytes + nameLen;
  v->type = Get32(b + q);
  v->size = Get32(b + q + 4);
  q += 8;
  if (v->size > blob.size() - q) return false;
  v->data = b + q;
  v->end = q + v->size;
  *pos = v->end;
  return true;
}

// Appends one value to a blob of packed values.
void AppendPacked(std::string* blob, const char* name, size_t nameLen,
                  uint32_t type, const void* data, uint32_t size);

// Copies `n` bytes; the few bytes of most values (4 to 32) in overlapping
// pieces, without a call.
inline void CopyBytes(void* dst, const void* src, size_t n) {
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  if (n >= 8 && n <= 16) {
    uint64_t head = Load64(s);
    uint64_t tail = Load64(s + n - 8);
    std::memcpy(d, &head, 8);
    std::memcpy(d + n - 8, &tail, 8);
  } else if (n > 16 && n <= 32) {
    uint64_t w0 = Load64(s);
    uint64_t w1 = Load64(s + 8);
    uint64_t w2 = Load64(s + n - 16);
    uint64_t w3 = Load64(s + n - 8);
    std::memcpy(d, &w0, 8);
    std::memcpy(d + 8, &w1, 8);
    std::memcpy(d + n - 16, &w2, 8);
    std::memcpy(d + n - 8, &w3, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head = Load32(s);
    uint32_t tail = Load32(s + n - 4);
    std::memcpy(d, &head, 4);
    std::memcpy(d + n - 4, &tail, 4);
  } else if (n > 0) {
    std::memcpy(d, s, n);
  }
}

// Copies a value's type and data out as QueryValue/EnumValue do.
// Inlined into QueryValue, where it runs five times for every user listed.
__attribute__((always_inline)) inline long CopyValueOut(
    const PackedValue& v, uint32_t* type, void* data, uint32_t* size) {
  if (type != nullptr) *type = v.type;
  if (data != nullptr) {
    if (size == nullptr) return kRegInvalidParam;
    if (*size < v.size) {
      *size = v.size;
      return kRegMoreData;
    }
    CopyBytes(data, v.data, v.size);
  }
  if (size != nullptr) *size = v.size;
  return kRegSuccess;
}

// The data column of a key's row begins with the name's length.
constexpr size_t kDataHeaderBytes = 2;

// A key's row as the file holds it in its data column: the key's name as
// created and its packed values. The views point at bytes owned elsewhere
// (a statement's column, a key of the cache).
class KeyRow {
 public:
  KeyRow() = default;
  KeyRow(std::string_view name, std::string_view vals)
      : name_(name), vals_(vals) {}

  // The row a data column of `size` bytes holds; false when the column is
  // damaged.
  bool Read(const void* column, size_t size) {
    const unsigned char* b = static_cast<const unsigned char*>(column);
    if (b == nullptr || size < kDataHeaderBytes) return false;
    const size_t nameLen = Get16(b);
    if (nameLen > size - kDataHeaderBytes) return false;
    const char* c = static_cast<const char*>(column);
    name_ = std::string_view(c + kDataHeaderBytes, nameLen);
    vals_ = std::string_view(c + kDataHeaderBytes + nameLen,
                             size - kDataHeaderBytes - nameLen);
    return true;
  }

  std::string_view name() const { return name_; }
  std::string_view vals() const { return vals_; }
  // The bytes of the data column that holds this row.
  std::string Column() const;
  // The same bytes into `data`, in place of what it held (reusing its
  // memory).
  void ColumnInto(std::string* data) const;

 private:
  std::string_view name_;
  std::string_view vals_;
};

}  // namespace store

#endif  // DOVRELIN_PLATFORM_STORE_PACKED_VALUES_H_
