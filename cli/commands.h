// The command vocabulary: the commands that name one user, the fields a
// command's plain words fill, the flag words and the masks they build, the
// sizes of the values a command carries, and the operations a command calls
// (CommandOperations). The table of option words (option_words.h) and both
// readers of commands, the argument scan (front_end.cc) and the line
// interpreter (interpreter.cc), speak it; it knows neither reader.
#ifndef DOVRELIN_CLI_COMMANDS_H_
#define DOVRELIN_CLI_COMMANDS_H_

#include <cstddef>
#include <cstdint>

// Buffer sizes of a command's values, terminator included.
constexpr size_t kCurrentHostSize = 268;
constexpr size_t kCommandUserSize = 90;
constexpr size_t kCommandPasswordSize = 44;
constexpr size_t kCommandFullNameSize = 348;
// Max-files and max-size texts of the argument scan.
constexpr size_t kNumberTextSize = 80;
// One line of a command stream: at most 2047 characters.
constexpr size_t kCommandLineSize = 2048;

constexpr char kInitialFieldSeparator = ',';

// The commands that name one user.
enum class UserCommand { kAdd, kModify, kDelete, kList };

// What the next plain word of a command is. The interpreter also moves
// from one to the next by itself (user, password, full name, max files, max
// size, then nothing more: kDone).
enum class CommandField {
  kUser,
  kPassword,
  kFullName,
  kMaxFiles,
  kMaxSize,
  kDone,
  kHost,
};

// The user-flag masks of one command. -1 means that the mask was not given;
// the first bit added replaces the -1 by 0, so a given mask holds exactly the
// bits named.
struct FlagMasks {
  int32_t setMask = -1;
  int32_t clearMask = -1;
};

// One of the eight flag words: "+" or "-" ("/" counts as "-") and, in any
// case, "active", "chgpass", "sysadm" or "hostadm". Adds the word's bit to
// its mask and returns true; returns false, changing nothing, for any other
// word.
bool ApplyFlagWord(FlagMasks& masks, const char* option);

// The operations a command calls. ServerOperations (server_operations.h)
// is the real one; tests put a recording fake in its place.
class CommandOperations {
 public:
  virtual ~CommandOperations() = default;

  virtual int AddUser(const char* hostName, const char* userName,
                      const char* password, const char* fullName,
                      int32_t setMask, int32_t maxFiles, int64_t maxSize) = 0;
  virtual int ModifyUser(const char* hostName, const char* userName,
                         const char* password, const char* fullName,
                         int32_t setMask, int32_t clearMask, int32_t maxFiles,
                         int64_t maxSize) = 0;
  virtual int DeleteUser(const char* hostName, const char* userName) = 0;
  virtual int ModifyAll(const char* hostName, int32_t setMask,
                        int32_t clearMask, int32_t maxFiles,
                        int64_t maxSize) = 0;
  virtual int ListUser(const char* hostName, const char* userName,
                       bool hostGiven) = 0;
  virtual int ListUsers(const char* hostName, bool hostGiven) = 0;

  // Looks the host up by name or address. When it exists, copies its stored
  // name into `storedName` (`size` bytes) and returns true.
  virtual bool FindHost(const char* name, char* storedName, size_t size) = 0;
};

#endif  // DOVRELIN_CLI_COMMANDS_H_
