// The two listings: one named user, or every user, of one host or of every
// host. Each account is printed as one line in the option form of a command
// line:
//   -h HOST -u USER -n "FULL NAME" -x MAXFILES -s MAXSPACE [+sysadm |+hostadm ]
//   (+|-)chgpass (+|-)active
//
// A listing of a large host prints many thousands of lines, so the line is
// composed by hand into a local buffer and written with one call.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cli/operation_output.h"
#include "cli/operations.h"
#include "config/host_config.h"
#include "config/server_config.h"
#include "users/user_account.h"

namespace {

// Longest listing line: the fixed pieces (under 80 bytes), a host name and a
// user name of 255 characters each, a full name of 80 and two numbers.
constexpr size_t kListingLineSize = 1024;
constexpr size_t kDecimalDigitsSize = 24;  // 20 digits of 2^64-1, a sign

using HostPtr = std::unique_ptr<HostConfig>;
using UserPtr = std::unique_ptr<UserAccount>;

// Appends pieces to a fixed buffer; never writes past its end (a piece that
// does not fit is cut).
class LineBuilder {
 public:
  LineBuilder(char* buffer, size_t size) : start_(buffer), end_(buffer + size) {
    next_ = buffer;
  }

  void Append(const char* text, size_t length) {
    size_t room = static_cast<size_t>(end_ - next_);
    if (length > room) length = room;
    std::memcpy(next_, text, length);
    next_ += length;
  }

  template <size_t N>
  void AppendLiteral(const char (&text)[N]) {
    Append(text, N - 1);
  }

  // A text held in a fixed field of `fieldSize` bytes.
  void AppendField(const char* field, size_t fieldSize) {
    const void* nul = std::memchr(field, '\0', fieldSize);
    size_t length = nul != nullptr
                        ? static_cast<size_t>(static_cast<const char*>(nul) -
                                              field)
                        : fieldSize;
    Append(field, length);
  }

  void AppendUnsigned(uint64_t value) {
    char digits[kDecimalDigitsSize];
    char* p = digits + sizeof digits;
    do {
      *--p = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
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
  char* end_;
};

void PrintListingLine(const HostConfig& host, const UserAccount& user) {
  char line[kListingLineSize];
  LineBuilder out(line, sizeof line);
  out.AppendLiteral("-h ");
  out.AppendField(host.name, sizeof host.name);
  out.AppendLiteral(" -u ");
  out.AppendField(user.name, sizeof user.name);
  out.AppendLiteral(" -n \"");
  out.AppendField(user.fullName, sizeof user.fullName);
  out.AppendLiteral("\" -x ");
  out.AppendSigned(user.maxFiles);
  out.AppendLiteral(" -s ");
  out.AppendUnsigned(user.maxSpace);
  out.AppendLiteral(" ");
  const uint32_t flags = user.GetFlags();
  if ((flags & UF_SYSADM) != 0) {
    out.AppendLiteral("+sysadm ");
  } else if ((flags & UF_HOSTADM) != 0) {
    out.AppendLiteral("+hostadm ");
  }
  if ((flags & UF_NO_CHGPASS) != 0) {
    out.AppendLiteral("-chgpass ");
  } else {
    out.AppendLiteral("+chgpass ");
  }
  if ((flags & UF_DISABLED) != 0) {
    out.AppendLiteral("-active\n");
  } else {
    out.AppendLiteral("+active\n");
  }
  OutputBytes(line, out.length());
}

// Calls `visit(host)` for the named host (when `hostGiven`) or for every
// host in the order of the host list, destroying each host afterwards.
template <typename Visit>
void ForEachHost(ServerConfig& server, const char* hostName, bool hostGiven,
                 Visit visit) {
  if (hostGiven) {
    HostPtr host(server.OpenHost(hostName != nullptr ? hostName : ""));
    if (host) visit(*host);
    return;
  }
  int32_t cursor = 0;
  HostConfig* next = server.FirstHost(&cursor);
  while (next != nullptr) {
    HostPtr host(next);
    visit(*host);
    host.reset();
    next = server.NextHost(&cursor);
  }
}

}  // namespace

int ListUserCmd(ServerConfig& server, const char* hostName,
                const char* userName, bool hostGiven) {
  const char* name = userName != nullptr ? userName : "";
  int count = 0;
  ForEachHost(server, hostName, hostGiven, [&](HostConfig& host) {
    UserPtr user(host.FindUser(name, 0));
    if (user) {
      PrintListingLine(host, *user);
      ++count;
    }
  });
  if (count == 0) OutputFormat("ERR: user %s does not exist\n", name);
  return count;
}

int ListUsersCmd(ServerConfig& server, const char* hostName, bool hostGiven) {
  int count = 0;
  ForEachHost(server, hostName, hostGiven, [&](HostConfig& host) {
    int32_t cursor = 0;
    UserAccount* next = host.FirstUser(&cursor);
    while (next != nullptr) {
      UserPtr user(next);
      PrintListingLine(host, *user);
      ++count;
      user.reset();
      next = host.NextUser(&cursor);
    }
  });
  return count;
}
