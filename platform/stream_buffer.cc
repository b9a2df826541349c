// The one wipeable stdio read buffer of the process (stream_buffer.h).
#include "platform/stream_buffer.h"

#include <cstddef>

#include "platform/secrets.h"

namespace {

// Room for 4 KiB of read-ahead, what stdio reads at a time anyway.
constexpr size_t kStreamBufferSize = 4096;
char g_streamBuffer[kStreamBufferSize];

}  // namespace

void UseWipeableBuffer(std::FILE* stream) {
  std::setvbuf(stream, g_streamBuffer, _IOFBF, sizeof g_streamBuffer);
}

void WipeStreamBuffer() { WipeMemory(g_streamBuffer, sizeof g_streamBuffer); }
