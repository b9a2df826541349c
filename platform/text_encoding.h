// Texts that announce their encoding with a byte-order mark, as Windows
// tools write them (PowerShell 5.1's ">" and Notepad's "Unicode" save
// UTF-16LE, editors UTF-8), turned into the 8-bit text the registry holds:
// the ANSI code page on Windows, UTF-8 in the Linux store. This is the one
// home of that decoding, for dovrelin's command streams and for any other
// reader of such text.
//
// The decoding is strict and the same on every platform: a surrogate
// without its partner, bytes that are not UTF-8 (overlong forms, encoded
// surrogates, values above U+10FFFF, a cut sequence) and a NUL character are
// faults, never replaced. A character the registry's code page cannot hold
// is a fault too (Windows: WideCharToMultiByte with WC_NO_BEST_FIT_CHARS and
// its used-default flag), so no "?" or look-alike ever stands in for it.
// Texts are converted a line at a time by the callers, so that a fault
// names its line; a line end is never inside a character in either
// encoding.
//
// The same question for the program's own arguments, which Windows hands
// over already converted to the ANSI code page: FirstConvertedArgument.
#ifndef DOVRELIN_PLATFORM_TEXT_ENCODING_H_
#define DOVRELIN_PLATFORM_TEXT_ENCODING_H_

#include <cstddef>
#include <cstdint>
#include <string>

enum class TextEncoding {
  kBytes,    // no byte-order mark: the bytes are taken as they are
  kUtf8,     // EF BB BF
  kUtf16Le,  // FF FE
};

// The longest byte-order mark.
constexpr size_t kMaxByteOrderMarkSize = 3;

// What the first `size` bytes of a text announce; *markSize receives the
// length of the mark (0 for kBytes). A text shorter than a mark holds none.
TextEncoding DetectByteOrderMark(const unsigned char* bytes, size_t size,
                                 size_t* markSize);

// True while `size` bytes could still grow into a byte-order mark (fewer
// bytes than a mark, each matching it): a reader that looks for a mark
// reads on while this holds.
bool MayBecomeByteOrderMark(const unsigned char* bytes, size_t size);

enum class TextFault {
  kNone,
  kNulCharacter,   // U+0000, which would cut the text short
  kBadUtf16,       // a surrogate without its partner
  kBadUtf8,        // bytes that are no UTF-8 character
  kNotInCodePage,  // a character the registry's code page cannot hold
  kTooLong,        // the converted text does not fit the output
};

// The outcome of one conversion. `length` bytes were written (without the
// terminator); with kNotInCodePage, `character` is the first character that
// could not be held.
struct TextConversion {
  TextFault fault = TextFault::kNone;
  size_t length = 0;
  uint32_t character = 0;
};

// The fault in words, for a message about the text or one of its lines:
// "holds a NUL character", "is not valid UTF-16", "is not valid UTF-8",
// "holds U+0151, which the ANSI code page cannot represent", "is too long".
std::string DescribeTextFault(const TextConversion& conversion);

// Converts `count` UTF-16 units (no mark) into registry text in `out`
// (`capacity` bytes, the terminator included; always terminated when
// capacity > 0). On a fault `out` holds no part of the text.
TextConversion Utf16ToRegistryText(const uint16_t* units, size_t count,
                                   char* out, size_t capacity);

// The same for `size` bytes of UTF-8 (no mark).
TextConversion Utf8ToRegistryText(const char* bytes, size_t size, char* out,
                                  size_t capacity);

// Reading one character; both platforms' conversions build on these.
// Reads the character at units[*i] into *character and moves *i past it;
// false (and *i unchanged) for a surrogate without its partner.
bool NextUtf16Character(const uint16_t* units, size_t count, size_t* i,
                        uint32_t* character);
// Reads the UTF-8 character at bytes[*i]; false for anything that is not
// the shortest encoding of a character up to U+10FFFF (surrogates are none).
bool NextUtf8Character(const unsigned char* bytes, size_t size, size_t* i,
                       uint32_t* character);

// The other direction, for output that must be UTF-8 (the JSON output):
// the `length` bytes of registry text at `text` as UTF-8, appended to
// `*out`. True when the appended text is exact, that is when converting it
// back into registry text gives the same bytes; false when it is only a
// readable form, with U+FFFD for what could not be read (bytes that are not
// UTF-8 in the Linux store; on Windows bytes the ANSI code page does not
// define, or characters it cannot give back the same).
bool RegistryTextToUtf8(const char* text, size_t length, std::string* out);

// The program's own command line: the position (1 for the first argument
// after the program's name) of the first argument that reached argv
// converted, or 0 when none did. On Windows argv is the command line in
// the ANSI code page, and a character the code page lacks arrives as "?"
// or a look-alike ("\u0142" as "l"); the command line's UTF-16 form
// (CommandLineToArgvW) shows which argument held one. On Linux the
// arguments are the bytes given: 0.
int FirstConvertedArgument();

#endif  // DOVRELIN_PLATFORM_TEXT_ENCODING_H_
