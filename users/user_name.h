// The rules for user names, in one place: how a record makes a name of what
// it is given, which names an add refuses, and which a command line of the
// interpreter refuses.
#ifndef DOVRELIN_USERS_USER_NAME_H_
#define DOVRELIN_USERS_USER_NAME_H_

#include <cstddef>

// --- the record's name (UserAccount::SetName) ---
// The name is made from the first `size` - 1 characters given: leading
// characters of kNameLeadingJunk are skipped, each of kNameReplaced becomes
// "_", and an empty result is kInvalidUserName. Null or empty `text`: false,
// `out` untouched.
constexpr char kNameLeadingJunk[] = "./\\@$\"'";
constexpr char kNameReplaced[] = "/\\\"'@";
constexpr char kInvalidUserName[] = "invalid_name";
bool MakeUserName(const char* text, char* out, size_t size);

// The names that stand for the anonymous account ("anonymous", "ftp", in
// any case), and the name it is stored under.
constexpr char kAnonymousUserName[] = "anonymous";
bool IsAnonymousName(const char* text);

// --- the user id of an add ---
// Refused when it begins with "." or holds one of kUserIdRefused.
constexpr char kUserIdRefused[] = "*?:;%/\\\"'\t@";
bool IsRefusedUserId(const char* id);

// --- the user of an interpreter line ---
// 2 to 30 characters, none of kCommandUserRefused.
constexpr size_t kMinCommandUserLength = 2;
constexpr size_t kMaxCommandUserLength = 30;
constexpr char kCommandUserRefused[] = "@<>=";
enum class CommandUserCheck { kFits, kBadLength, kBadCharacters };
CommandUserCheck CheckCommandUser(const char* name);

#endif  // DOVRELIN_USERS_USER_NAME_H_
