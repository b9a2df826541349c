// The Windows network-management calls the program uses to read a host's
// NT accounts: the records they hand out, the types of their three entry
// points, and how the platform provides those entry points.
//
// The records are laid out exactly as the Windows library lays out its
// level-2 user information and its level-1 display information (user
// accounts), field by field, so the same definitions serve the real library
// on Windows and the stand-ins elsewhere. Texts are zero-terminated UTF-16.
//
// On Windows the entry points are those of netapi32.dll. Elsewhere the
// platform answers the same calls from the system's account database
// (netapi_posix.cc): an empty server name means the local accounts, a server
// name that is an absolute path names a passwd(5) file, any other server
// cannot be reached.
#ifndef DOVRELIN_PLATFORM_NETAPI_H_
#define DOVRELIN_PLATFORM_NETAPI_H_

#include <cstddef>
#include <cstdint>

// The library's calling convention (only 32-bit Windows has a distinct one).
#if defined(_WIN32) && !defined(_WIN64)
#define DOVRELIN_NETAPI_CALL __stdcall
#else
#define DOVRELIN_NETAPI_CALL
#endif

// Status codes of the network-management calls.
constexpr uint32_t kNetSuccess = 0;
constexpr uint32_t kNetAccessDenied = 5;
constexpr uint32_t kNetNotEnoughMemory = 8;
constexpr uint32_t kNetBadNetPath = 53;           // server not found
constexpr uint32_t kNetCallNotImplemented = 120;  // entry point missing
constexpr uint32_t kNetInvalidLevel = 124;
constexpr uint32_t kNetMoreData = 234;
constexpr uint32_t kNetUserNotFound = 2221;
constexpr uint32_t kNetDcNotFound = 2453;

// Information levels used here.
constexpr uint32_t kNetUserInfoLevel = 2;     // NetUserGetInfo
constexpr uint32_t kNetDisplayUserLevel = 1;  // NetQueryDisplayInformation

// A user account's level-2 information (NetUserGetInfo).
struct NetUserInfoLevel2 {
  uint16_t* name;
  uint16_t* password;
  uint32_t passwordAge;
  uint32_t privilege;
  uint16_t* homeDirectory;
  uint16_t* comment;
  uint32_t flags;
  uint16_t* scriptPath;
  uint32_t authFlags;
  uint16_t* fullName;
  uint16_t* userComment;
  uint16_t* parameters;
  uint16_t* workstations;
  uint32_t lastLogon;
  uint32_t lastLogoff;
  uint32_t accountExpires;
  uint32_t maxStorage;
  uint32_t unitsPerWeek;
  uint8_t* logonHours;
  uint32_t badPasswordCount;
  uint32_t logonCount;
  uint16_t* logonServer;
  uint32_t countryCode;
  uint32_t codePage;
};

// One entry of the level-1 display information: a user account
// (NetQueryDisplayInformation). `nextIndex` is the index to ask for to get
// the entry after this one.
struct NetDisplayUser {
  uint16_t* name;
  uint16_t* comment;
  uint32_t flags;
  uint16_t* fullName;
  uint32_t userId;
  uint32_t nextIndex;
};

// The layouts the library uses on every Windows data model: pointers at
// their natural alignment, 32-bit numbers in between.
static_assert(sizeof(void*) != 8 || (sizeof(NetUserInfoLevel2) == 152 &&
                                     offsetof(NetUserInfoLevel2, fullName) ==
                                         64 &&
                                     offsetof(NetUserInfoLevel2, codePage) ==
                                         148),
              "level-2 user record layout");
static_assert(sizeof(void*) != 4 || (sizeof(NetUserInfoLevel2) == 96 &&
                                     offsetof(NetUserInfoLevel2, fullName) ==
                                         36),
              "level-2 user record layout");
static_assert(sizeof(void*) != 8 ||
                  (sizeof(NetDisplayUser) == 40 &&
                   offsetof(NetDisplayUser, fullName) == 24 &&
                   offsetof(NetDisplayUser, nextIndex) == 36),
              "level-1 display record layout");
static_assert(sizeof(void*) != 4 || (sizeof(NetDisplayUser) == 24 &&
                                     offsetof(NetDisplayUser, nextIndex) ==
                                         20),
              "level-1 display record layout");

// The three entry points. Each returns a status code; buffers they hand out
// are freed with the library's NetApiBufferFree.
using NetApiBufferFreeFn = uint32_t(DOVRELIN_NETAPI_CALL*)(void* buffer);
using NetQueryDisplayInformationFn = uint32_t(DOVRELIN_NETAPI_CALL*)(
    const uint16_t* serverName, uint32_t level, uint32_t index,
    uint32_t entriesRequested, uint32_t preferredMaximumLength,
    uint32_t* returnedEntryCount, void** sortedBuffer);
using NetUserGetInfoFn = uint32_t(DOVRELIN_NETAPI_CALL*)(
    const uint16_t* serverName, const uint16_t* userName, uint32_t level,
    uint8_t** buffer);

constexpr char kNetApiBufferFreeName[] = "NetApiBufferFree";
constexpr char kNetQueryDisplayInformationName[] =
    "NetQueryDisplayInformation";
constexpr char kNetUserGetInfoName[] = "NetUserGetInfo";

// The module that provides the entry points: Windows loads netapi32.dll;
// elsewhere the platform's stand-ins are always there. Null when it cannot
// be loaded.
void* LoadNetApiModule();
// The address of the export `name` of `module`, or null.
void* FindNetApiExport(void* module, const char* name);
// Unloads what LoadNetApiModule gave.
void FreeNetApiModule(void* module);

#endif  // DOVRELIN_PLATFORM_NETAPI_H_
