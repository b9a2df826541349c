// One byte from a C stream that one thread reads, without taking the
// stream's lock for every byte where the C library offers that.
#ifndef DOVRELIN_PLATFORM_STREAM_BYTE_H_
#define DOVRELIN_PLATFORM_STREAM_BYTE_H_

#include <cstdio>

// As std::getc. The POSIX getc_unlocked is getc without the lock: a command
// stream's reading costs 15 instructions a byte less (callgrind). The
// Windows build reads as getc does.
inline int ReadStreamByte(std::FILE* stream) {
#ifdef _WIN32
  return std::getc(stream);
#else
  return getc_unlocked(stream);
#endif
}

#endif  // DOVRELIN_PLATFORM_STREAM_BYTE_H_
