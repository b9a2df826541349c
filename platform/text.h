// Small text helpers shared by every layer: bounded copies into fixed-size
// fields, the one case-insensitive comparison, and the decimal conversions
// the configuration and the command line use. Nothing here knows the OS;
// the helpers live in platform/ so that every folder (tools/ too) can
// reach them.
#ifndef DOVRELIN_PLATFORM_TEXT_H_
#define DOVRELIN_PLATFORM_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ascii.h"

// Copies at most size - 1 bytes of `src` into `dst` and terminates it.
// A null `src` gives an empty text. Nothing is written when size is 0.
// Returns the number of bytes copied (without the terminator).
size_t CopyText(char* dst, size_t size, const char* src);

// Like CopyText, but copies at most `maxChars` characters (and never more
// than size - 1).
size_t CopyTextMax(char* dst, size_t size, const char* src, size_t maxChars);

// Appends `src` to the text in `dst` (which holds `size` bytes), cutting it
// so the result fits. Returns the new length.
size_t AppendText(char* dst, size_t size, const char* src);

// Formats into `dst` like snprintf, never overrunning; returns false when the
// result had to be cut.
bool FormatText(char* dst, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The case-insensitive comparison: `a` and `b` hold the same bytes but for
// the case of ASCII letters (ascii.h; as the Windows ANSI calls treat the
// names this program handles). Every comparison of names without regard
// to case outside the SQLite store's hashed lookups comes here.
bool EqualsNoCase(std::string_view a, std::string_view b);
// The same for terminated texts; a null text equals only another null.
bool EqualsNoCase(const char* a, const char* b);
// `text` begins (ends) with `affix`, compared as EqualsNoCase does; a null
// text or affix gives false.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool StartsWithNoCase(const char* text, const char* prefix);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);

// Decimal conversions as the C library's strtol/_strtoi64 do them: leading
// white space, one optional sign, digits up to the first other character; no
// digits give 0. A number beyond the type's range gives its nearest limit.
int32_t ParseDecimal32(const char* text);
int64_t ParseDecimal64(const char* text);

#endif  // DOVRELIN_PLATFORM_TEXT_H_
