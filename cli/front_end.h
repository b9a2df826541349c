// The command-line front end: start-up, the argument scan, the usage text
// and the command interpreter that runs command lines from a file or from
// standard input.
//
// The argument scan and the interpreter share one FrontEnd record: the
// current host, the user name, password and full-name buffers and the field
// separator. They reach the user-administration operations through a
// CommandOperations table, so that they can be run against a recording fake.
// Everything is printed on standard output with printf; standard error
// carries only the one line that names a registry fault and, where both
// registry views hold the server, the one line that says which is used.
#ifndef DOVRELIN_CLI_FRONT_END_H_
#define DOVRELIN_CLI_FRONT_END_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>

class OperationOutput;
class ServerConfig;
class Session;

// Buffer sizes of the front-end state, terminator included.
constexpr size_t kCurrentHostSize = 268;
constexpr size_t kCommandUserSize = 90;
constexpr size_t kCommandPasswordSize = 44;
constexpr size_t kCommandFullNameSize = 348;
// Max-files and max-size texts of the argument scan.
constexpr size_t kNumberTextSize = 80;
// One line of a command stream: at most 2047 characters.
constexpr size_t kCommandLineSize = 2048;

constexpr char kInitialFieldSeparator = ',';


// InterpretLine results besides the operations' own.
constexpr int kLineStop = -1;   // stop the stream
constexpr int kLineMarked = 1;  // a comment, or a list that found its user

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

// The operations the front end calls. ServerOperations forwards them to the
// real ones (cli/operations.h); tests put a recording fake in its place.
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

// The real operations, in `session`. `firstUse`, when given, is called
// once, before the first operation (a host lookup included) reaches the
// server's configuration.
class ServerOperations final : public CommandOperations {
 public:
  explicit ServerOperations(Session& session,
                            std::function<void()> firstUse = nullptr)
      : session_(session), firstUse_(std::move(firstUse)) {}

  int AddUser(const char* hostName, const char* userName,
              const char* password, const char* fullName, int32_t setMask,
              int32_t maxFiles, int64_t maxSize) override;
  int ModifyUser(const char* hostName, const char* userName,
                 const char* password, const char* fullName, int32_t setMask,
                 int32_t clearMask, int32_t maxFiles,
                 int64_t maxSize) override;
  int DeleteUser(const char* hostName, const char* userName) override;
  int ModifyAll(const char* hostName, int32_t setMask, int32_t clearMask,
                int32_t maxFiles, int64_t maxSize) override;
  int ListUser(const char* hostName, const char* userName,
               bool hostGiven) override;
  int ListUsers(const char* hostName, bool hostGiven) override;
  bool FindHost(const char* name, char* storedName, size_t size) override;

 private:
  void Reached();

  Session& session_;
  std::function<void()> firstUse_;
};

// The process-wide front-end state, shared by the argument scan and the
// interpreter.
struct FrontEnd {
  FrontEnd(Session& runSession, CommandOperations& commandOperations);

  // The session the commands run in (cli/session.h): its output, its group
  // of changes; its server is `server`.
  Session& session;
  ServerConfig& server;
  CommandOperations& operations;
  // The host commands work on. The scan takes it as typed; the interpreter
  // puts the stored name of a host it found.
  char currentHost[kCurrentHostSize] = {};
  char userName[kCommandUserSize] = {};
  char password[kCommandPasswordSize] = {};
  char fullName[kCommandFullNameSize] = {};
  // Where the interpreter splits a line; "-c" changes it for good.
  char fieldSeparator = kInitialFieldSeparator;
  // "-h" was given on the command line.
  bool hostGiven = false;
};

// The commands that name one user.
enum class UserCommand { kAdd, kModify, kDelete, kList };

// Calls the operation of `command` on the current host with the user name,
// password and full name of `frontEnd` and the given masks and limits, and
// returns its result. An add takes no clear mask; a list looks on the current
// host only when `hostGiven` is set, otherwise on every host.
int RunUserCommand(FrontEnd& frontEnd, UserCommand command,
                   const FlagMasks& masks, int32_t maxFiles, int64_t maxSize,
                   bool hostGiven);

// The program: creates the ServerConfig and the front end, runs the command
// of `argv` or the lines of standard input, and returns the result that
// becomes the exit status (see ExitStatusFor).
int DovrelinMain(int argc, char** argv);

// Everything DovrelinMain does after creating the server: fixes the current
// host from the server's default host name, then runs the arguments, or,
// without any, the lines of `input`.
int RunFrontEnd(FrontEnd& frontEnd, int argc, char** argv, std::FILE* input);

// Scans argv[1..argc-1] into one command and runs it; returns its result.
int RunCommandLine(FrontEnd& frontEnd, int argc, char** argv);

// Prints the usage text.
void PrintUsage();

// "--help": the usage text and a line that says where the manual is.
void PrintHelp();

// "--version": "dovrelin" and the project version, one line.
void PrintVersion();

// Prints "ERR invalid option" for `word` on `out`; yields 0.
int ReportInvalidOption(OperationOutput& out, const char* word);

// Runs one command line (modified in place; its line end may be present).
// Yields kLineStop, kLineMarked, or the result of the operation it called
// (or 0).
int InterpretLine(FrontEnd& frontEnd, char* line);

// Runs every line of the file at `path`; yields 1 if some line yielded 1,
// else 0. A file that cannot be opened is reported and yields 0.
int RunCommandFile(FrontEnd& frontEnd, const char* path);

// Runs every line of `input` (standard input); yields as RunCommandFile.
// Prints "no input" when the input is empty from the start. When
// `flushEachLine` is set, the output of each line is flushed before the next
// line is read.
int RunInputStream(FrontEnd& frontEnd, std::FILE* input, bool flushEachLine);

#endif  // DOVRELIN_CLI_FRONT_END_H_
