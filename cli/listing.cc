// The two listings: one named user, or every user, of one host or of every
// host. Each account is printed as one line in the option form of a command
// line:
//   -h HOST -u USER -n "FULL NAME" -x MAXFILES -s MAXSPACE [+sysadm |+hostadm ]
//   (+|-)chgpass (+|-)active
//
// A line fed back to the interpreter ("dovrelin -f") sets exactly that
// user's values and nothing else, so every stored text is written the way
// the interpreter reads it back:
//   - a host or user name holding a space or "," (or beginning with a double
//     quote) is written between double quotes; other names as they are;
//   - a name the interpreter cannot read back at all (one that begins with
//     "-", "+" or "/", which would be taken as an option, or holds a line
//     end, or needs quotes and holds a double quote) makes the whole line a
//     comment: "#" in front, line ends shown as spaces, so that it is shown
//     but never runs;
//   - so does a user name the interpreter reads but refuses (not 2 to 30
//     characters, or holding one of "@<>=": users/user_name.h,
//     CheckCommandUser), and its line ends with the reason, so that a
//     listing kept as a backup says which users it cannot restore;
//   - a full name is always quoted; one that cannot be read back exactly is
//     written in a safe form: each double quote as an apostrophe, each line
//     end as a space, and a leading "-", "+" or "/" behind one space.
//
// A listing of a large host prints many thousands of lines, so each line is
// composed by hand straight into an output buffer, which is written out
// whenever it is nearly full and when the listing ends.
//
// In the JSON output (cli/json_lines.h) each account is one object with
// every value instead; that path is chosen once per listing and leaves the
// lines' hot path alone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cli/json_lines.h"
#include "cli/operation_output.h"
#include "cli/operations.h"
#include "cli/session.h"
#include "config/host_config.h"
#include "userdb/user_source.h"
#include "config/server_config.h"
#include "users/user_account.h"
#include "users/user_name.h"

namespace {

// Room reserved for one listing line; the longest line fits (checked below).
constexpr size_t kListingLineSize = 1024;
constexpr size_t kDecimalDigitsSize = 24;  // 20 digits of 2^64-1, a sign
// Lines are collected in a buffer of this size before they are written.
constexpr size_t kListingBufferSize = 32 * 1024;
static_assert(kListingBufferSize >= 2 * kListingLineSize,
              "the listing buffer must hold at least two lines");

// The pieces of a line.
constexpr char kHostOption[] = "-h ";
constexpr char kUserOption[] = " -u ";
constexpr char kFullNameOption[] = " -n \"";
constexpr char kMaxFilesOption[] = "\" -x ";
constexpr char kMaxSpaceOption[] = " -s ";
constexpr char kSysAdm[] = " +sysadm ";
constexpr char kHostAdm[] = " +hostadm ";
constexpr char kNoAdm[] = " ";
// The end of a line by the "no password change" and "disabled" flags.
constexpr size_t kLineEndLength = 17;
constexpr char kLineEnds[4][kLineEndLength + 1] = {
    "+chgpass +active\n", "+chgpass -active\n", "-chgpass +active\n",
    "-chgpass -active\n"};

// What stands in front of a line that must not run.
constexpr char kCommentMark[] = "#";
// The reasons at the end of the line of a user name the interpreter
// refuses (before the line end).
constexpr char kRefusedLength[] =
    " # cannot be restored: a user name has 2 to 30 characters";
constexpr char kRefusedCharacters[] =
    " # cannot be restored: a user name holds no @, <, > or =";
static_assert(sizeof kRefusedLength >= sizeof kRefusedCharacters,
              "kLongestLine counts the longer reason");

// The longest line: every piece at its longest, each text field read to the
// end of its field (none is read further) with two quotes around each name
// and one space in front of the full name, the comment mark, and two
// numbers.
constexpr size_t kLongestLine =
    sizeof kCommentMark + sizeof kHostOption + sizeof kUserOption +
    sizeof kFullNameOption + sizeof kMaxFilesOption + sizeof kMaxSpaceOption +
    sizeof kHostAdm + kLineEndLength + sizeof kRefusedLength +
    sizeof(HostConfig::name) + 2 +
    sizeof(UserAccount::name) + 2 + sizeof(UserAccount::fullName) + 1 +
    2 * kDecimalDigitsSize;
static_assert(kLongestLine <= kListingLineSize,
              "the room reserved for a line must hold the longest line");

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// A field beginning with one of these is taken as an option, quoted or not.
bool IsOptionMark(char c) { return c == '-' || c == '+' || c == '/'; }

// What a text holds among the characters that decide how it is written.
// One pass over the text: a name is a few bytes, and a pass per character
// looked for cost a tenth of a listing's time.
enum : unsigned {
  kHoldsQuote = 1,      // a double quote
  kHoldsLineEnd = 2,    // a CR or LF
  kHoldsSeparator = 4,  // a space or ","
  kHoldsRefused = 8     // one of kCommandUserRefused
};

// The class of each byte value: which of the above it is, or 0.
struct CharacterClasses {
  unsigned char of[256] = {};
  constexpr CharacterClasses() {
    of[static_cast<unsigned char>('"')] = kHoldsQuote;
    of[static_cast<unsigned char>('\r')] = kHoldsLineEnd;
    of[static_cast<unsigned char>('\n')] = kHoldsLineEnd;
    of[static_cast<unsigned char>(' ')] = kHoldsSeparator;
    of[static_cast<unsigned char>(',')] = kHoldsSeparator;
    for (const char* c = kCommandUserRefused; *c != '\0'; ++c) {
      of[static_cast<unsigned char>(*c)] = kHoldsRefused;
    }
  }
};
constexpr CharacterClasses kCharacterClasses;

unsigned CharactersIn(const char* text, size_t length) {
  unsigned found = 0;
  for (size_t i = 0; i < length; ++i) {
    found |= kCharacterClasses.of[static_cast<unsigned char>(text[i])];
  }
  return found;
}

// How a host or user name goes into a line that reads back exactly.
enum class NameForm {
  kPlain,     // as it is
  kQuoted,    // between double quotes
  kUnreadable // no way: the line is written as a comment
};

// A host or user name held in a fixed field: its length (never past the
// field) and the form it is written in.
struct ListedName {
  const char* text;
  size_t length;
  NameForm form;
  unsigned found;  // what CharactersIn found in it
};

template <size_t N>
ListedName ListedNameOf(const char (&field)[N]) {
  const size_t length = strnlen(field, N);
  const unsigned found = CharactersIn(field, length);
  NameForm form = NameForm::kPlain;
  if ((length > 0 && IsOptionMark(field[0])) || (found & kHoldsLineEnd) != 0) {
    form = NameForm::kUnreadable;
  } else if (length == 0 || field[0] == '"' ||
             (found & kHoldsSeparator) != 0) {
    // Unquoted, a space or "," would end the field or change the line's
    // form, and a leading double quote would open a quoted field.
    form = (found & kHoldsQuote) != 0 ? NameForm::kUnreadable
                                      : NameForm::kQuoted;
  }
  return {field, length, form, found};
}

using HostPtr = std::unique_ptr<HostConfig>;
using UserPtr = std::unique_ptr<UserAccount>;

// Writes the pieces of one line into the room reserved for it. Every piece
// is bounded (literals, fixed fields, numbers), and kLongestLine proves that
// all of them together fit kListingLineSize, so no piece is checked again.
class LineBuilder {
 public:
  explicit LineBuilder(char* buffer) : start_(buffer), next_(buffer) {}

  void Append(const char* text, size_t length) {
    std::memcpy(next_, text, length);
    next_ += length;
  }

  template <size_t N>
  void AppendLiteral(const char (&text)[N]) {
    Append(text, N - 1);
  }

  // A host or user name in `form`. In a line that is a comment
  // (kUnreadable) line ends are written as spaces.
  void AppendName(const ListedName& name, NameForm form) {
    switch (form) {
      case NameForm::kPlain:
        Append(name.text, name.length);
        break;
      case NameForm::kQuoted:
        AppendLiteral("\"");
        Append(name.text, name.length);
        AppendLiteral("\"");
        break;
      case NameForm::kUnreadable:
        AppendWithoutLineEnds(name.text, name.length);
        break;
    }
  }

  // The full name, held in a fixed field of `fieldSize` bytes, for a quoted
  // field: a text that holds no double quote or line end and does not begin
  // with an option mark as it is, any other in the safe form.
  void AppendFullName(const char* field, size_t fieldSize) {
    const size_t length = strnlen(field, fieldSize);
    if (length > 0 && IsOptionMark(field[0])) AppendLiteral(" ");
    if ((CharactersIn(field, length) & (kHoldsQuote | kHoldsLineEnd)) == 0) {
      Append(field, length);
      return;
    }
    for (size_t i = 0; i < length; ++i) {
      const char c = field[i];
      *next_++ = c == '"' ? '\'' : IsLineEnd(c) ? ' ' : c;
    }
  }

  void AppendWithoutLineEnds(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      *next_++ = IsLineEnd(text[i]) ? ' ' : text[i];
    }
  }

  void AppendUnsigned(uint64_t value) {
    // Two digits at a time from the end.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233"
        "34353637383940414243444546474849505152535455565758596061626364656667"
        "6869707172737475767778798081828384858687888990919293949596979899";
    char digits[kDecimalDigitsSize];
    char* p = digits + sizeof digits;
    while (value > UINT32_MAX) {
      unsigned pair = static_cast<unsigned>(value % 100);
      value /= 100;
      p -= 2;
      std::memcpy(p, kPairs + 2 * pair, 2);
    }
    // The rest in 32 bits, which divides faster.
    uint32_t small = static_cast<uint32_t>(value);
    while (small >= 100) {
      uint32_t pair = small % 100;
      small /= 100;
      p -= 2;
      std::memcpy(p, kPairs + 2 * pair, 2);
    }
    if (small >= 10) {
      p -= 2;
      std::memcpy(p, kPairs + 2 * small, 2);
    } else {
      *--p = static_cast<char>('0' + small);
    }
    Append(p, static_cast<size_t>(digits + sizeof digits - p));
  }

  void AppendSigned(int32_t value) {
    if (value < 0) {
      AppendLiteral("-");
      // Negate in 64 bits so that the lowest value stays exact.
      AppendUnsigned(static_cast<uint64_t>(-static_cast<int64_t>(value)));
    } else {
      AppendUnsigned(static_cast<uint64_t>(value));
    }
  }

  size_t length() const { return static_cast<size_t>(next_ - start_); }

 private:
  char* start_;
  char* next_;
};

// Collects listing lines and writes them out in large pieces, in order.
class ListingOutput {
 public:
  explicit ListingOutput(OperationOutput& out) : out_(out) {}
  ListingOutput(const ListingOutput&) = delete;
  ListingOutput& operator=(const ListingOutput&) = delete;
  ~ListingOutput() { Flush(); }

  // Room for one line (kListingLineSize bytes); Commit says how much of it
  // was used.
  char* Reserve() {
    if (sizeof buffer_ - used_ < kListingLineSize) Flush();
    return buffer_ + used_;
  }
  void Commit(size_t length) { used_ += length; }

  void Flush() {
    if (used_ > 0) out_.Bytes(buffer_, used_);
    used_ = 0;
  }

 private:
  OperationOutput& out_;
  char buffer_[kListingBufferSize];
  size_t used_ = 0;
};

// `host` is the host's name as ListedNameOf gives it (once per host).
void PrintListingLine(ListingOutput& output, const ListedName& host,
                      const UserAccount& user) {
  LineBuilder out(output.Reserve());
  const ListedName userName = ListedNameOf(user.name);
  NameForm hostForm = host.form;
  NameForm userForm = userName.form;
  // A user name the interpreter would refuse (its length out of range: one
  // unsigned comparison): the line is a comment, its reason at its end.
  const bool badLength = userName.length - kMinCommandUserLength >
                         kMaxCommandUserLength - kMinCommandUserLength;
  const bool refused = badLength || (userName.found & kHoldsRefused) != 0;
  if (refused) userForm = NameForm::kUnreadable;
  if (hostForm == NameForm::kUnreadable || userForm == NameForm::kUnreadable) {
    // The line could only run on another host or user: shown, never run.
    out.AppendLiteral(kCommentMark);
    hostForm = userForm = NameForm::kUnreadable;
  }
  out.AppendLiteral(kHostOption);
  out.AppendName(host, hostForm);
  out.AppendLiteral(kUserOption);
  out.AppendName(userName, userForm);
  out.AppendLiteral(kFullNameOption);
  out.AppendFullName(user.fullName, sizeof user.fullName);
  out.AppendLiteral(kMaxFilesOption);
  out.AppendSigned(user.maxFiles);
  out.AppendLiteral(kMaxSpaceOption);
  out.AppendUnsigned(user.maxSpace);
  const uint32_t flags = user.GetFlags();
  if ((flags & UF_SYSADM) != 0) {
    out.AppendLiteral(kSysAdm);
  } else if ((flags & UF_HOSTADM) != 0) {
    out.AppendLiteral(kHostAdm);
  } else {
    out.AppendLiteral(kNoAdm);
  }
  const size_t end = ((flags & UF_NO_CHGPASS) != 0 ? 2 : 0) +
                     ((flags & UF_DISABLED) != 0 ? 1 : 0);
  if (!refused) {
    out.Append(kLineEnds[end], kLineEndLength);
  } else {
    out.Append(kLineEnds[end], kLineEndLength - 1);  // without its "\n"
    if (badLength) {
      out.AppendLiteral(kRefusedLength);
    } else {
      out.AppendLiteral(kRefusedCharacters);
    }
    out.AppendLiteral("\n");
  }
  output.Commit(out.length());
}

// The JSON output's objects, collected and written out in large pieces.
class JsonListing {
 public:
  explicit JsonListing(OperationOutput& out) : out_(out) {}
  JsonListing(const JsonListing&) = delete;
  JsonListing& operator=(const JsonListing&) = delete;
  ~JsonListing() { Flush(); }

  void Add(const HostConfig& host, const UserAccount& user) {
    AppendUserObject(&objects_, host, user);
    if (objects_.size() >= kListingBufferSize) Flush();
  }
  void Flush() {
    if (!objects_.empty()) out_.Bytes(objects_.data(), objects_.size());
    objects_.clear();
  }

 private:
  OperationOutput& out_;
  std::string objects_;
};

// Calls `visit(host)` for the named host (when `hostGiven`) or for every
// host in the order of the host list, destroying each host afterwards.
template <typename Visit>
void ForEachHost(ServerConfig& server, const char* hostName, bool hostGiven,
                 Visit visit) {
  if (hostGiven) {
    HostPtr host = server.OpenHost(hostName != nullptr ? hostName : "");
    if (host) visit(*host);
    return;
  }
  int32_t cursor = 0;
  for (HostPtr host = server.FirstHost(&cursor); host;
       host = server.NextHost(&cursor)) {
    visit(*host);
  }
}

}  // namespace

int ListUserCmd(Session& session, const char* hostName,
                const char* userName, bool hostGiven) {
  const char* name = userName != nullptr ? userName : "";
  int count = 0;
  if (session.output().json()) {
    JsonListing objects(session.output());
    ForEachHost(session.server(), hostName, hostGiven, [&](HostConfig& host) {
      UserPtr user = UsersOf(host).FindUser(name, 0);
      if (user) {
        objects.Add(host, *user);
        ++count;
      }
    });
    objects.Flush();
    if (count == 0) {
      session.output().Format("ERR: user %s does not exist\n", name);
    }
    return count;
  }
  ListingOutput output(session.output());
  ForEachHost(session.server(), hostName, hostGiven, [&](HostConfig& host) {
    UserPtr user = UsersOf(host).FindUser(name, 0);
    if (user) {
      PrintListingLine(output, ListedNameOf(host.name), *user);
      ++count;
    }
  });
  output.Flush();
  if (count == 0) {
    session.output().Format("ERR: user %s does not exist\n", name);
  }
  return count;
}

int ListUsersCmd(Session& session, const char* hostName, bool hostGiven) {
  int count = 0;
  if (session.output().json()) {
    JsonListing objects(session.output());
    ForEachHost(session.server(), hostName, hostGiven, [&](HostConfig& host) {
      int32_t cursor = 0;
      for (UserPtr user = UsersOf(host).FirstUser(&cursor); user;
           user = UsersOf(host).NextUser(&cursor)) {
        objects.Add(host, *user);
        ++count;
      }
    });
    return count;
  }
  ListingOutput output(session.output());
  ForEachHost(session.server(), hostName, hostGiven, [&](HostConfig& host) {
    const ListedName hostName = ListedNameOf(host.name);
    int32_t cursor = 0;
    for (UserPtr user = UsersOf(host).FirstUser(&cursor); user;
         user = UsersOf(host).NextUser(&cursor)) {
      PrintListingLine(output, hostName, *user);
      ++count;
    }
  });
  output.Flush();
  return count;
}
