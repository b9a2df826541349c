// The registry's text on Windows is in the ANSI code page: UTF-16 goes
// through WideCharToMultiByte with WC_NO_BEST_FIT_CHARS and the used-default
// flag, so a character the code page cannot hold is refused instead of
// stored as "?" or a look-alike. UTF-8 is read into UTF-16 first. Registry
// text read back as UTF-8 goes the other way (MultiByteToWideChar), and is
// exact only when the code page gives the same bytes back. The program's
// arguments are checked the same way: CommandLineToArgvW gives their UTF-16
// form, which argv holds converted.
#include "platform/text_encoding.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/secrets.h"

namespace {

// UTF-16 units that the program owns and wipes when they go (a line may
// hold a password).
class WipedUnits {
 public:
  explicit WipedUnits(size_t reserve) { units_.reserve(reserve); }
  WipedUnits(const WipedUnits&) = delete;
  WipedUnits& operator=(const WipedUnits&) = delete;
  ~WipedUnits() {
    if (units_.capacity() > 0) {
      WipeMemory(units_.data(), units_.capacity() * sizeof(wchar_t));
    }
  }
  void Add(uint32_t character) {
    if (character < 0x10000) {
      units_.push_back(static_cast<wchar_t>(character));
    } else {
      character -= 0x10000;
      units_.push_back(static_cast<wchar_t>(0xD800 + (character >> 10)));
      units_.push_back(static_cast<wchar_t>(0xDC00 + (character & 0x3FF)));
    }
  }
  const wchar_t* data() const { return units_.data(); }
  size_t size() const { return units_.size(); }

 private:
  std::vector<wchar_t> units_;
};

TextConversion Failed(TextFault fault, char* out, size_t capacity,
                      uint32_t character = 0) {
  if (capacity > 0) WipeMemory(out, capacity);
  TextConversion result;
  result.fault = fault;
  result.character = character;
  return result;
}

// WideCharToMultiByte's flags for the ANSI code page: the UTF code pages
// (a machine set to "use UTF-8") take neither flag nor used-default pointer
// and can hold every character.
bool AnsiIsUtf(UINT codePage) { return codePage == CP_UTF8 || codePage == CP_UTF7; }

// True when `units` can be written in the ANSI code page without a
// replacement; *written receives the bytes written into `out`.
bool ToAnsi(const wchar_t* units, size_t count, char* out, size_t room,
            int* written, bool* tooLong) {
  const UINT codePage = GetACP();
  BOOL usedDefault = FALSE;
  *tooLong = false;
  *written = WideCharToMultiByte(
      CP_ACP, AnsiIsUtf(codePage) ? 0 : WC_NO_BEST_FIT_CHARS, units,
      static_cast<int>(count), out, static_cast<int>(room), nullptr,
      AnsiIsUtf(codePage) ? nullptr : &usedDefault);
  if (*written == 0 && count > 0) {
    *tooLong = GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    return false;
  }
  return usedDefault == FALSE;
}

// The first character of `units` (valid UTF-16) that the code page cannot
// hold, or 0 when there is none.
uint32_t FirstUnrepresentable(const wchar_t* units, size_t count) {
  size_t i = 0;
  while (i < count) {
    // The character at i: one unit, or a surrogate pair.
    const uint16_t pair[2] = {
        static_cast<uint16_t>(units[i]),
        static_cast<uint16_t>(i + 1 < count ? units[i + 1] : 0)};
    size_t used = 0;
    uint32_t character = 0;
    if (!NextUtf16Character(pair, i + 1 < count ? 2 : 1, &used, &character)) {
      return 0;
    }
    char bytes[8];
    int written = 0;
    bool tooLong = false;
    const bool held =
        ToAnsi(units + i, used, bytes, sizeof bytes, &written, &tooLong);
    i += used;
    if (!held) {
      WipeMemory(bytes, sizeof bytes);
      return character;
    }
    WipeMemory(bytes, sizeof bytes);
  }
  return 0;
}

TextConversion FromUnits(const WipedUnits& units, char* out, size_t capacity) {
  if (capacity == 0) return Failed(TextFault::kTooLong, out, capacity);
  int written = 0;
  bool tooLong = false;
  if (!ToAnsi(units.data(), units.size(), out, capacity - 1, &written,
              &tooLong)) {
    if (tooLong) return Failed(TextFault::kTooLong, out, capacity);
    return Failed(TextFault::kNotInCodePage, out, capacity,
                  FirstUnrepresentable(units.data(), units.size()));
  }
  out[written] = '\0';
  TextConversion result;
  result.length = static_cast<size_t>(written);
  return result;
}

}  // namespace

TextConversion Utf16ToRegistryText(const uint16_t* units, size_t count,
                                   char* out, size_t capacity) {
  WipedUnits wide(count);
  size_t i = 0;
  while (i < count) {
    uint32_t character;
    if (!NextUtf16Character(units, count, &i, &character)) {
      return Failed(TextFault::kBadUtf16, out, capacity);
    }
    if (character == 0) return Failed(TextFault::kNulCharacter, out, capacity);
    wide.Add(character);
  }
  return FromUnits(wide, out, capacity);
}

TextConversion Utf8ToRegistryText(const char* bytes, size_t size, char* out,
                                  size_t capacity) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
  WipedUnits wide(size);
  size_t i = 0;
  while (i < size) {
    uint32_t character;
    if (!NextUtf8Character(in, size, &i, &character)) {
      return Failed(TextFault::kBadUtf8, out, capacity);
    }
    if (character == 0) return Failed(TextFault::kNulCharacter, out, capacity);
    wide.Add(character);
  }
  return FromUnits(wide, out, capacity);
}

bool RegistryTextToUtf8(const char* text, size_t length, std::string* out) {
  if (length == 0) return true;
  const int count = static_cast<int>(length);
  // Strict first: a byte the code page does not define fails the call.
  int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, count,
                                  nullptr, 0);
  bool exact = units > 0;
  if (!exact) units = MultiByteToWideChar(CP_ACP, 0, text, count, nullptr, 0);
  if (units <= 0) return false;
  std::vector<wchar_t> wide(static_cast<size_t>(units));
  MultiByteToWideChar(CP_ACP, exact ? MB_ERR_INVALID_CHARS : 0, text, count,
                      wide.data(), units);
  if (exact) {
    // The same bytes must come back: no character read as a look-alike.
    const UINT codePage = GetACP();
    BOOL usedDefault = FALSE;
    const DWORD flags = AnsiIsUtf(codePage) ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL* usedDefaultPointer = AnsiIsUtf(codePage) ? nullptr : &usedDefault;
    const int back = WideCharToMultiByte(CP_ACP, flags, wide.data(), units,
                                         nullptr, 0, nullptr,
                                         usedDefaultPointer);
    std::string again(back > 0 ? static_cast<size_t>(back) : 0, '\0');
    if (back > 0) {
      WideCharToMultiByte(CP_ACP, flags, wide.data(), units, &again[0], back,
                          nullptr, usedDefaultPointer);
    }
    exact = usedDefault == FALSE && again.size() == length &&
            std::memcmp(again.data(), text, length) == 0;
  }
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units,
                                        nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &(*out)[at], bytes,
                      nullptr, nullptr);
  return exact;
}

namespace {

// CommandLineToArgvW's array, freed with LocalFree.
struct LocalFreeArray {
  void operator()(LPWSTR* array) const { LocalFree(array); }
};

}  // namespace

int FirstConvertedArgument() {
  int count = 0;
  const std::unique_ptr<LPWSTR, LocalFreeArray> owned(
      CommandLineToArgvW(GetCommandLineW(), &count));
  if (owned == nullptr) return 0;
  LPWSTR* const arguments = owned.get();
  const UINT codePage = GetACP();
  int found = 0;
  for (int i = 1; i < count && found == 0; ++i) {
    const int units = static_cast<int>(std::wcslen(arguments[i]));
    if (units == 0) continue;
    BOOL usedDefault = FALSE;
    // A UTF code page holds every character: only a lone surrogate fails.
    const int bytes =
        AnsiIsUtf(codePage)
            ? WideCharToMultiByte(
                  CP_ACP, codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0,
                  arguments[i], units, nullptr, 0, nullptr, nullptr)
            : WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, arguments[i],
                                  units, nullptr, 0, nullptr, &usedDefault);
    if (bytes <= 0 || usedDefault != FALSE) found = i;
  }
  return found;
}
