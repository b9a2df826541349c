/*
 * The calling interface of a Dovrelin external authentication library.
 *
 * A library is a shared library (a DLL on Windows) that exports the six
 * functions below by exactly these names. Each returns a 32-bit integer:
 * non-zero means success. Texts are NUL-terminated 8-bit strings that stay
 * valid for the duration of the call. `dataSource` and `table` are the
 * host's "FtpExtAuthDSN" and "FtpExtAuthTable" settings, possibly empty;
 * what they mean is the library's own business.
 *
 *   GetUserEntry(entry, dataSource, table, userName)
 *       non-zero: the user exists and *entry holds its values; 0: no user.
 *   SetUserEntry(entry, dataSource, table)
 *       stores the entry's values for the user the entry names.
 *   AddUserEntry(entry, dataSource, table)
 *       non-zero: a user with the entry's values now exists.
 *   DeleteUserEntry(dataSource, table, userName)
 *       non-zero: the user was deleted.
 *   GetUserList(&head, dataSource, table)
 *       non-zero: head points to a new list of all users (null: none).
 *   FreeUserList(&head)
 *       frees the list whose head is stored there. The system never relies
 *       on the library clearing the head, and never calls it with a null
 *       head.
 *
 * The caller owns every DovrelinUserEntry it passes; the library owns every
 * list it hands out and is the only one to free it.
 *
 * The system hands a library no user name longer than 31 characters. A
 * text that a library leaves in an entry or a node without a NUL inside its
 * field is taken up to the end of that field, never beyond. The system
 * never reads the password field of a list node.
 *
 * On 32-bit Windows the six functions use the C compiler's default calling
 * convention, __cdecl (the caller removes the arguments), and are exported
 * under their plain names: no leading underscore and no "@N" suffix, as
 * __stdcall or a C++ name would give them. The system finds them by exactly
 * these names. A 32-bit library serves only the 32-bit build of the system,
 * and a 64-bit library only the 64-bit build.
 *
 * Record sizes: a DovrelinUserEntry is 168 bytes everywhere. A
 * DovrelinUserNode is 176 bytes on 64-bit platforms (the pointer at offset
 * 168 takes 8 bytes) and on 32-bit Windows too, where the pointer at offset
 * 168 takes 4 bytes and 4 bytes of padding follow: the record is aligned to
 * 8 bytes there because of its 64-bit number.
 *
 * This header is plain C and may be used by libraries written in C or C++.
 */
#ifndef DOVRELIN_AUTH_PLUGIN_H_
#define DOVRELIN_AUTH_PLUGIN_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DOVRELIN_ENTRY_NAME_SIZE 32
#define DOVRELIN_ENTRY_PASSWORD_SIZE 32
#define DOVRELIN_ENTRY_FULL_NAME_SIZE 88
/* The full name holds at most 80 characters; the rest of its field is padding. */
#define DOVRELIN_ENTRY_FULL_NAME_MAX 80

/* The user record exchanged with a library: 168 bytes, little-endian. */
typedef struct DovrelinUserEntry {
  char name[DOVRELIN_ENTRY_NAME_SIZE];         /* offset 0 */
  char password[DOVRELIN_ENTRY_PASSWORD_SIZE]; /* offset 32 */
  char fullName[DOVRELIN_ENTRY_FULL_NAME_SIZE]; /* offset 64 */
  uint64_t maxSpace;                           /* offset 152 */
  uint32_t maxFiles;                           /* offset 160 */
  uint32_t flags;                              /* offset 164 */
} DovrelinUserEntry;

/* A node of a user list: an entry followed by the next node (null: last). */
typedef struct DovrelinUserNode {
  DovrelinUserEntry entry;        /* offset 0 */
  struct DovrelinUserNode* next;  /* offset 168 */
} DovrelinUserNode;

/* Libraries export the six functions with C linkage (extern "C"). The
 * linker exports them by default: every global symbol of an ELF shared
 * object, and every global symbol of a MinGW DLL that marks none itself. */

typedef int32_t (*DovrelinGetUserEntryFn)(DovrelinUserEntry* entry,
                                          const char* dataSource,
                                          const char* table,
                                          const char* userName);
typedef int32_t (*DovrelinSetUserEntryFn)(DovrelinUserEntry* entry,
                                          const char* dataSource,
                                          const char* table);
typedef int32_t (*DovrelinAddUserEntryFn)(DovrelinUserEntry* entry,
                                          const char* dataSource,
                                          const char* table);
typedef int32_t (*DovrelinDeleteUserEntryFn)(const char* dataSource,
                                             const char* table,
                                             const char* userName);
typedef int32_t (*DovrelinGetUserListFn)(DovrelinUserNode** head,
                                         const char* dataSource,
                                         const char* table);
typedef int32_t (*DovrelinFreeUserListFn)(DovrelinUserNode** head);

#ifdef __cplusplus
}
#endif

#endif /* DOVRELIN_AUTH_PLUGIN_H_ */
