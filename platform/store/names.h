// Names of keys and values in the SQLite registry store: upper-casing (ASCII
// letters only, the registry's sense of case), comparing without regard to
// case, and the hash of a (parent key id, upper-cased name) pair that the key
// cache is indexed by.
//
// All inline: they run for every path component opened and every value
// looked up. Names are upper-cased a byte at a time (folding eight bytes at
// once in one word's arithmetic measured at most 2% of a -all on 100,000
// users and 1% of a listing, under the 5% an optimisation must earn) and
// hashed eight bytes at a time.
#ifndef DOVRELIN_PLATFORM_STORE_NAMES_H_
#define DOVRELIN_PLATFORM_STORE_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace store {

inline char Upper(char c) { return UpperAscii(c); }

// Upper-cases the ASCII letters among the eight bytes of `w`.
inline uint64_t UpperWord(uint64_t w) {
  char bytes[sizeof w];
  std::memcpy(bytes, &w, sizeof w);
  for (char& c : bytes) c = Upper(c);
  std::memcpy(&w, bytes, sizeof w);
  return w;
}

// Up to eight bytes of `s` as a word, the missing bytes zero.
inline uint64_t LoadWord(const char* s, size_t n) {
  uint64_t w = 0;
  std::memcpy(&w, s, n < sizeof w ? n : sizeof w);
  return w;
}

inline uint64_t Load64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t Load32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t HashStart(int64_t parent, size_t n) {
  return 14695981039346656037ull ^
         (static_cast<uint64_t>(parent) * 0x9E3779B97F4A7C15ull) ^
         (static_cast<uint64_t>(n) << 48);
}

inline uint64_t HashStep(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 32);
}

inline uint64_t HashEnd(uint64_t h) {
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

// Upper-cases `n` bytes of `s` into `out` and returns their hash with the
// parent id (the hash HashUpper gives the upper-cased bytes).
inline uint64_t UpperAndHash(int64_t parent, const char* s, size_t n,
                             char* out) {
  uint64_t h = HashStart(parent, n);
  for (size_t i = 0; i < n; i += sizeof(uint64_t)) {
    size_t take = n - i < sizeof(uint64_t) ? n - i : sizeof(uint64_t);
    uint64_t u = UpperWord(LoadWord(s + i, take));
    std::memcpy(out + i, &u, take);
    h = HashStep(h, u);
  }
  return HashEnd(h);
}

inline uint64_t HashUpper(int64_t parent, const char* u, size_t n) {
  uint64_t h = HashStart(parent, n);
  for (size_t i = 0; i < n; i += sizeof(uint64_t)) {
    h = HashStep(h, LoadWord(u + i, n - i));
  }
  return HashEnd(h);
}

inline std::string UpperString(const char* s, size_t n) {
  std::string u(s, n);
  for (char& c : u) c = Upper(c);
  return u;
}

// Compares two names without regard to case. An exact match is tried
// first, as two overlapping words for names of 8 to 16 bytes (most value
// names): a listing of 100,000 users, bench/compare.py, ran in 0.91 of the
// time of a plain case-folding compare.
inline bool SameName(const char* a, size_t an, const char* b, size_t bn) {
  if (an != bn) return false;
  if (an >= 8 && an <= 16) {
    if (Load64(a) == Load64(b) && Load64(a + an - 8) == Load64(b + an - 8)) {
      return true;
    }
  } else if (std::memcmp(a, b, an) == 0) {
    return true;
  }
  for (size_t i = 0; i < an; ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace store

#endif  // DOVRELIN_PLATFORM_STORE_NAMES_H_
