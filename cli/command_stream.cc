// Reading a command stream line by line, in the encoding its byte-order
// mark announces.
#include "cli/command_stream.h"

#include "platform/secrets.h"
#include "platform/stream_buffer.h"
#include "platform/stream_byte.h"

CommandStream::CommandStream(std::FILE* input) : input_(input) {
  // What stdio reads ahead goes where it is wiped with the lines.
  UseWipeableBuffer(input_);
}

CommandStream::~CommandStream() {
  WipeMemory(raw_, sizeof raw_);
  WipeMemory(units_, sizeof units_);
  WipeMemory(line_, sizeof line_);
  WipeMemory(pending_, sizeof pending_);
  WipeStreamBuffer();
}

int CommandStream::GetByte() {
  if (pendingNext_ < pendingCount_) return pending_[pendingNext_++];
  return ReadStreamByte(input_);
}

// Looks at the first bytes: a mark is dropped, anything else is kept to be
// read as the start of the first line. Stops at the first byte that is no
// longer a mark's, so a line end among them is the first line's own.
void CommandStream::DetectEncoding() {
  while (pendingCount_ < sizeof pending_ &&
         MayBecomeByteOrderMark(pending_, pendingCount_)) {
    const int c = std::getc(input_);
    if (c == EOF) break;
    pending_[pendingCount_++] = static_cast<unsigned char>(c);
  }
  size_t markSize = 0;
  encoding_ = DetectByteOrderMark(pending_, pendingCount_, &markSize);
  pendingNext_ = markSize;
}

// One line of bytes into `into` (kCommandLineSize bytes), as the stream
// has always been read: a line that does not fit, or that holds a NUL
// byte, is read to its end and refused.
LineRead CommandStream::ReadByteLine(char* into, size_t* length) {
  size_t n = 0;
  bool hasNul = false;
  int c;
  // The line as long as it fits: each byte stored, nothing else to weigh.
  while ((c = GetByte()) != EOF && c != '\n') {
    if (n == kCommandLineSize - 1) break;
    if (c == '\0') hasNul = true;
    into[n++] = static_cast<char>(c);
  }
  bool tooLong = false;
  if (n == kCommandLineSize - 1 && c != EOF && c != '\n') {
    // The buffer is full and `c` did not fit. A carriage return that
    // arrives now is the line end if a line feed (or the end of the input)
    // follows it; any other byte makes the line too long.
    bool heldReturn = false;
    do {
      if (heldReturn) {
        tooLong = true;
        heldReturn = false;
      }
      if (c == '\0') hasNul = true;
      if (c == '\r' && !tooLong) {
        heldReturn = true;
      } else {
        tooLong = true;
      }
    } while ((c = GetByte()) != EOF && c != '\n');
  }
  into[n] = '\0';
  *length = n;
  if (c == EOF && n == 0) return LineRead::kEnd;
  if (tooLong) return LineRead::kTooLong;
  if (hasNul) return LineRead::kHasNul;
  return LineRead::kLine;
}

// One line of UTF-16LE units, up to the unit U+000A, converted into line_.
LineRead CommandStream::ReadUtf16Line() {
  size_t count = 0;
  bool tooLong = false;
  bool halfUnit = false;
  bool sawAny = false;
  for (;;) {
    const int low = GetByte();
    if (low == EOF) break;
    sawAny = true;
    const int high = GetByte();
    if (high == EOF) {
      halfUnit = true;
      break;
    }
    const uint16_t unit = static_cast<uint16_t>(low | (high << 8));
    if (unit == '\n') break;
    if (count < kCommandLineSize) {
      units_[count++] = unit;
    } else {
      tooLong = true;
    }
  }
  if (!sawAny) return LineRead::kEnd;
  if (count > 0 && units_[count - 1] == '\r') --count;
  if (tooLong || count > kCommandLineSize - 1) return Refuse(LineRead::kTooLong);
  if (halfUnit) {
    fault_ = TextConversion();
    fault_.fault = TextFault::kBadUtf16;
    return Refuse(LineRead::kBadText);
  }
  fault_ = Utf16ToRegistryText(units_, count, line_, sizeof line_);
  WipeMemory(units_, count * sizeof units_[0]);
  switch (fault_.fault) {
    case TextFault::kNone:
      lineUsed_ = fault_.length + 1;
      return LineRead::kLine;
    case TextFault::kTooLong:
      return Refuse(LineRead::kTooLong);
    case TextFault::kNulCharacter:
      return Refuse(LineRead::kHasNul);
    default:
      return Refuse(LineRead::kBadText);
  }
}

LineRead CommandStream::Refuse(LineRead why) {
  WipeMemory(units_, sizeof units_);
  WipeMemory(raw_, sizeof raw_);
  WipeMemory(line_, sizeof line_);
  lineUsed_ = 0;
  return why;
}

LineRead CommandStream::Next() {
  // What the line before left (the interpreter cuts its fields in place,
  // within the line's length).
  WipeMemory(line_, lineUsed_);
  lineUsed_ = 0;
  if (!started_) {
    started_ = true;
    DetectEncoding();
  }
  size_t length = 0;
  switch (encoding_) {
    case TextEncoding::kBytes: {
      const LineRead read = ReadByteLine(line_, &length);
      lineUsed_ = length + 1;
      return read;
    }
    case TextEncoding::kUtf16Le:
      return ReadUtf16Line();
    case TextEncoding::kUtf8:
      break;
  }
  const LineRead read = ReadByteLine(raw_, &length);
  if (read != LineRead::kLine) return read == LineRead::kEnd ? read : Refuse(read);
  fault_ = Utf8ToRegistryText(raw_, length, line_, sizeof line_);
  WipeMemory(raw_, length);
  if (fault_.fault == TextFault::kNone) {
    lineUsed_ = fault_.length + 1;
    return LineRead::kLine;
  }
  return Refuse(fault_.fault == TextFault::kTooLong ? LineRead::kTooLong
                                                    : LineRead::kBadText);
}
