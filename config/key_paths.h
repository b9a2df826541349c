// The layout of the server's configuration in the registry: the two product
// hives, the path templates that name every key, and the access codes of the
// key openers (the openers themselves are ServerConfig operations).
#ifndef DOVRELIN_CONFIG_KEY_PATHS_H_
#define DOVRELIN_CONFIG_KEY_PATHS_H_

#include <cstddef>
#include <cstdint>

// RegPathKind: the low 12 bits choose the template; bit 0x8000 chooses the
// mail-server hive ("Vessa") instead of the server's own ("Kestrix"); the
// bits in between are ignored.
using RegPathKind = uint32_t;
constexpr RegPathKind kPathGlobal = 0x10;       // ...\Global
constexpr RegPathKind kPathHostList = 0x20;     // ...\Domains
constexpr RegPathKind kPathHost = 0x21;         // ...\Domains\<host>
constexpr RegPathKind kPathUserList = 0x41;     // ...\Domains\<host>\Users
constexpr RegPathKind kPathUser = 0x43;         // ...\Users\<user>
constexpr RegPathKind kPathAddressList = 0x80;  // ...\Address
constexpr RegPathKind kPathAddress = 0x81;      // ...\Address\<address>
constexpr RegPathKind kPathDirList = 0x101;
constexpr RegPathKind kPathDir = 0x103;
constexpr RegPathKind kPathGroupList = 0x201;
constexpr RegPathKind kPathGroup = 0x203;
constexpr RegPathKind kPathCommandList = 0x401;
constexpr RegPathKind kPathCommand = 0x403;
constexpr uint32_t kPathKindMask = 0xFFF;
constexpr uint32_t kMailHiveBit = 0x8000;

constexpr char kServerProductKey[] = "Kestrix";
constexpr char kMailProductKey[] = "Vessa";
// The server's own configuration, below the registry root: the only part
// of the registry dovrelin ever deletes keys in.
constexpr char kServerKeyPath[] = "Software\\Orvane\\Kestrix";

// Access codes of the key openers. The low 15 bits choose what is done;
// kMailHiveBit selects the mail-server hive as in RegPathKind.
constexpr uint32_t kAccessRead = 0;     // open an existing key, KEY_READ
constexpr uint32_t kAccessFull = 1;     // open an existing key, full access
constexpr uint32_t kAccessCreate = 16;  // create (with parents) or open
constexpr uint32_t kAccessMask = 0x7FFF;

// Buffer sizes of composed paths, terminator included.
constexpr size_t kKeyPathSize = 512;    // the openers' paths
constexpr size_t kListPathSize = 1024;  // host list and user list walks

// Composes the path of `kind` into `buffer` (capacity bytes). Returns the
// buffer, or null when it is null. The text is empty when a name the
// template needs is null or when the path and its terminator do not fit;
// nothing is ever cut short. Names are inserted unchanged.
char* BuildKeyPath(char* buffer, RegPathKind kind, const char* first,
                   const char* second, size_t capacity);

#endif  // DOVRELIN_CONFIG_KEY_PATHS_H_
