// The flag words of the command vocabulary and the masks they build.
#include "cli/commands.h"

#include "platform/text.h"
#include "users/user_account.h"

namespace {

// The eight flag words and the mask each one adds its bit to. The scan and
// the interpreter both take them from here.
struct FlagWord {
  char sign;  // '+', or '-' (which "/" may stand for)
  const char* word;
  bool setsBit;  // the set mask; otherwise the clear mask
  uint32_t bit;
};

constexpr FlagWord kFlagWords[] = {
    {'+', "active", false, UF_DISABLED},
    {'-', "active", true, UF_DISABLED},
    {'+', "chgpass", false, UF_NO_CHGPASS},
    {'-', "chgpass", true, UF_NO_CHGPASS},
    {'+', "sysadm", true, UF_SYSADM},
    {'-', "sysadm", false, UF_SYSADM},
    {'+', "hostadm", true, UF_HOSTADM},
    {'-', "hostadm", false, UF_HOSTADM},
};

}  // namespace

bool ApplyFlagWord(FlagMasks& masks, const char* option) {
  const char sign = option[0] == '+' ? '+' : '-';
  // The words are lower case: their first letters part them cheaply (an
  // option such as "-h" is tried as a flag word first on every line).
  const char first = LowerAscii(option[1]);
  for (const FlagWord& flag : kFlagWords) {
    if (flag.sign != sign || flag.word[0] != first ||
        !EqualsNoCase(option + 1, flag.word)) {
      continue;
    }
    int32_t& mask = flag.setsBit ? masks.setMask : masks.clearMask;
    if (mask == -1) mask = 0;
    mask |= static_cast<int32_t>(flag.bit);
    return true;
  }
  return false;
}
