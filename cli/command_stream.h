// The lines of a command stream (a "-f" file or standard input), read as
// the interpreter runs them. A stream that begins with a byte-order mark is
// text in that encoding, as Windows tools write it (UTF-16LE from
// PowerShell's ">" or Notepad's "Unicode", UTF-8 from editors): each line is
// converted into the registry's 8-bit text (platform/text_encoding.h), and a
// line that cannot be converted whole is refused whole. A stream without a
// mark is taken byte for byte.
//
// Every buffer that held a line (which may carry a password), the stream's
// own read buffer included, is wiped after use.
#ifndef DOVRELIN_CLI_COMMAND_STREAM_H_
#define DOVRELIN_CLI_COMMAND_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cli/commands.h"
#include "platform/text_encoding.h"

// What reading one line gave.
enum class LineRead {
  kLine,     // a line that fits the buffer (its line end dropped)
  kTooLong,  // more than kCommandLineSize - 1 characters (after conversion)
  kHasNul,   // a line holding a NUL byte or character
  kBadText,  // a line that cannot be converted (fault() says why)
  kEnd,      // the end of the input; nothing was read
};

class CommandStream {
 public:
  // Reads `input`, which nothing has read from yet (its read buffer is set
  // here). Not owned.
  explicit CommandStream(std::FILE* input);
  ~CommandStream();
  CommandStream(const CommandStream&) = delete;
  CommandStream& operator=(const CommandStream&) = delete;

  // Reads the next line into line(), without its line end ("\n", or
  // "\r\n"). A line that is refused is read to its end, so no piece of it
  // is ever run as a line of its own; line() is then empty.
  LineRead Next();

  // The line read last (kCommandLineSize bytes, modifiable).
  char* line() { return line_; }

  // Why the last kBadText line could not be converted.
  const TextConversion& fault() const { return fault_; }

  std::FILE* file() const { return input_; }

 private:
  int GetByte();
  void DetectEncoding();
  LineRead ReadByteLine(char* into, size_t* length);
  LineRead ReadUtf16Line();
  LineRead Refuse(LineRead why);

  std::FILE* input_;
  bool started_ = false;
  TextEncoding encoding_ = TextEncoding::kBytes;
  // Bytes read while looking for a byte-order mark that were none.
  unsigned char pending_[kMaxByteOrderMarkSize] = {};
  size_t pendingCount_ = 0;
  size_t pendingNext_ = 0;
  TextConversion fault_;
  // A UTF-8 line before its conversion; a UTF-16 line's units.
  char raw_[kCommandLineSize] = {};
  uint16_t units_[kCommandLineSize] = {};
  char line_[kCommandLineSize] = {};
  // Bytes of line_ the last line may have used (wiped before the next).
  size_t lineUsed_ = 0;
};

#endif  // DOVRELIN_CLI_COMMAND_STREAM_H_
