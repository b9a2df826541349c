// A wipeable read buffer for the stdio stream a command stream is read from.
// stdio reads ahead into a stream's buffer, so what it read past the line
// being run (passwords included) lies there too; a stream given this buffer
// before its first read (UseWipeableBuffer) reads ahead into memory the
// program wipes when it is done with the stream (WipeStreamBuffer). The
// buffer lives as long as the process, since stdio may use a stream's
// buffer until the program ends (standard input is never closed). One
// stream at a time uses it.
#ifndef DOVRELIN_PLATFORM_STREAM_BUFFER_H_
#define DOVRELIN_PLATFORM_STREAM_BUFFER_H_

#include <cstdio>

// Gives `stream` the buffer (fully buffered). Called before any read of it.
void UseWipeableBuffer(std::FILE* stream);

// Overwrites the whole buffer with zeros.
void WipeStreamBuffer();

#endif  // DOVRELIN_PLATFORM_STREAM_BUFFER_H_
