// The two listings: one named user, or every user, of one host or of every
// host. Each account is printed as one line in the option form of a command
// line:
//   -h HOST -u USER -n "FULL NAME" -x MAXFILES -s MAXSPACE [+sysadm |+hostadm ]
//   (+|-)chgpass (+|-)active
//
// A listing of a large host prints many thousands of lines, so each line is
// composed by hand straight into an output buffer, which is written out
// whenever it is nearly full and when the listing ends.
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
// Lines are collected in a buffer of this size before they are written.
constexpr size_t kListingBufferSize = 32 * 1024;
static_assert(kListingBufferSize >= 2 * kListingLineSize,
              "the listing buffer must hold at least two lines");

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

  // A text held in a fixed field of `fieldSize` bytes: measured (never past
  // the field or the room left) and copied in one piece.
  void AppendField(const char* field, size_t fieldSize) {
    size_t room = static_cast<size_t>(end_ - next_);
    size_t limit = fieldSize < room ? fieldSize : room;
    size_t length = strnlen(field, limit);
    std::memcpy(next_, field, length);
    next_ += length;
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
  char* end_;
};

// Collects listing lines and writes them out in large pieces, in order.
class ListingOutput {
 public:
  ListingOutput() = default;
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
    if (used_ > 0) OutputBytes(buffer_, used_);
    used_ = 0;
  }

 private:
  char buffer_[kListingBufferSize];
  size_t used_ = 0;
};

void PrintListingLine(ListingOutput& output, const HostConfig& host,
                      const UserAccount& user) {
  LineBuilder out(output.Reserve(), kListingLineSize);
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
  output.Commit(out.length());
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
  ListingOutput output;
  ForEachHost(server, hostName, hostGiven, [&](HostConfig& host) {
    UserPtr user(host.FindUser(name, 0));
    if (user) {
      PrintListingLine(output, host, *user);
      ++count;
    }
  });
  output.Flush();
  if (count == 0) OutputFormat("ERR: user %s does not exist\n", name);
  return count;
}

int ListUsersCmd(ServerConfig& server, const char* hostName, bool hostGiven) {
  int count = 0;
  ListingOutput output;
  ForEachHost(server, hostName, hostGiven, [&](HostConfig& host) {
    int32_t cursor = 0;
    UserAccount* next = host.FirstUser(&cursor);
    while (next != nullptr) {
      UserPtr user(next);
      PrintListingLine(output, host, *user);
      ++count;
      user.reset();
      next = host.NextUser(&cursor);
    }
  });
  output.Flush();
  return count;
}
