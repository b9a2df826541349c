// The choice of a host's user source, and what the sources share: new
// records and the end of a lookup that finds nobody.
#include "userdb/user_source.h"

#include <cstring>
#include <new>

#include "platform/system.h"
#include "platform/text.h"
#include "userdb/library_users.h"
#include "userdb/nt_users.h"
#include "userdb/registry_users.h"

namespace {

constexpr char kPublicDirectory[] = "public";

}  // namespace

// A failed allocation comes back as null, not as an exception. LoadValues and StoreValues later
// follow the parent link to reach the host's registry, so the host must stay alive while the
// record uses it.
std::unique_ptr<UserAccount> UserSource::NewUser(const char* name) const {
  std::unique_ptr<UserAccount> user(new (std::nothrow) UserAccount(name));
  if (user) user->parent = &host_;
  return user;
}

std::unique_ptr<UserAccount> UserSource::MissingUser(
    std::unique_ptr<UserAccount> user, int mode, bool alwaysSeparator,
    int preparedModes) const {
  const HostConfig& host = host_;
  // The mode must be exactly 0: an existence test (0x4) of the anonymous account falls through to
  // the preparedModes check below.
  if ((host.flags & HF_ANON_PUBLIC) && (user->flags & UF_ANONYMOUS) &&
      mode == 0) {
    size_t length = strnlen(host.topDirectory, sizeof host.topDirectory);
    bool separatorAtEnd =
        !alwaysSeparator && length > 0 &&
        IsPathSeparator(host.topDirectory[length - 1]);
    // With '/' as separator, "/ftp" gives "/ftp/public"; "/ftp/" gives the same, or "/ftp//public"
    // when alwaysSeparator is set.
    bool whole =
        separatorAtEnd
            ? FormatText(user->homeDirectory, sizeof user->homeDirectory,
                         "%s%s", host.topDirectory, kPublicDirectory)
            : FormatText(user->homeDirectory, sizeof user->homeDirectory,
                         "%s%c%s", host.topDirectory, PathSeparator(),
                         kPublicDirectory);
    // Cut, the path would name another directory: none rather than that.
    if (!whole) user->homeDirectory[0] = '\0';
    return user;
  }
  if ((mode & preparedModes) == 0) return nullptr;
  // A path that does not fit leaves homeDirectory empty, and the record is still returned.
  UserDirectoryPath(&host, user->name, user->homeDirectory,
                    sizeof user->homeDirectory);
  return user;
}

std::unique_ptr<UserSource> MakeUserSource(HostConfig& host) {
  std::unique_ptr<UserSource> source;
  const uint32_t flags = host.GetFlags();
  // HF_NT_USERS wins when both bits are set.
  if (flags & HF_NT_USERS) {
    source.reset(new NtUsers(host));
  } else if (flags & HF_EXT_AUTH) {
    source.reset(new LibraryUsers(host));
  } else {
    source.reset(new RegistryUsers(host));
  }
  return source;
}

UserSource& UsersOf(HostConfig& host) {
  // Once made, the source keeps its kind even if the host's flags change later. The cast below is
  // unchecked, so host.users must hold nothing but a UserSource.
  if (!host.users) host.users = MakeUserSource(host);
  return static_cast<UserSource&>(*host.users);
}
