// Writing the byte formats of a key's row (packed_values.h).
#include "platform/store/packed_values.h"

namespace store {

namespace {

// Builds the bytes that NextPacked and KeyRow::Read take apart. Numbers go out low byte first by
// shifting, so the host's byte order does not matter. AppendPacked adds one entry at a blob's end,
// and ColumnInto puts the name and its length before such a blob.
void Put32(std::string* out, uint32_t v) {
  char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
               static_cast<char>((v >> 16) & 0xFF),
               static_cast<char>((v >> 24) & 0xFF)};
  out->append(b, 4);
}

}  // namespace

void AppendPacked(std::string* blob, const char* name, size_t nameLen,
                  uint32_t type, const void* data, uint32_t size) {
  // Two bytes hold at most 65535; a length of 300 is written as 2C 01.
  char len[2] = {static_cast<char>(nameLen & 0xFF),
                 static_cast<char>((nameLen >> 8) & 0xFF)};
  blob->append(len, 2);
  blob->append(name, nameLen);
  Put32(blob, type);
  Put32(blob, size);
  if (size > 0) blob->append(static_cast<const char*>(data), size);
}

std::string KeyRow::Column() const {
  std::string data;
  ColumnInto(&data);
  return data;
}

void KeyRow::ColumnInto(std::string* data) const {
  // Clearing comes first, so the row's views must not point into `data`.
  data->clear();
  data->reserve(kDataHeaderBytes + name_.size() + vals_.size());
  data->push_back(static_cast<char>(name_.size() & 0xFF));
  data->push_back(static_cast<char>((name_.size() >> 8) & 0xFF));
  data->append(name_.data(), name_.size());
  data->append(vals_.data(), vals_.size());
}

}  // namespace store
