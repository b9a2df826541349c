/*
 * What every Dovrelin external authentication library of this tree shares:
 * the rules for table names, user names and text fields, the meaning of the
 * password field (the hash marker and the no-password placeholder), the
 * user list handed out by GetUserList, and the wiping and comparing of
 * secrets. The libraries differ only in where they keep the users and how
 * they hash a password.
 */
#ifndef DOVRELIN_PLUGINS_COMMON_AUTH_COMMON_H_
#define DOVRELIN_PLUGINS_COMMON_AUTH_COMMON_H_

#include <stddef.h>
#include <stdint.h>

#include "dovrelin/auth_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What GetUserEntry and GetUserList hand out for a stored password hash. */
#define AUTH_PASSWORD_MARKER "{hashed}"
/* The system's mark of an account without a password. */
#define AUTH_NO_PASSWORD "K#5079"
#define AUTH_DEFAULT_TABLE "users"
#define AUTH_TABLE_NAME_MAX 64
#define AUTH_TABLE_NAME_SIZE (AUTH_TABLE_NAME_MAX + 1)
#define AUTH_NAME_MAX_LENGTH (DOVRELIN_ENTRY_NAME_SIZE - 1)
#define AUTH_PASSWORD_MAX_LENGTH (DOVRELIN_ENTRY_PASSWORD_SIZE - 1)

/* What a change does with the stored hash. */
enum AuthPasswordAction { AUTH_KEEP_HASH, AUTH_SET_HASH, AUTH_CLEAR_HASH };

/* Length of a text field: up to its NUL, or the whole field without one. */
size_t AuthFieldLength(const char* field, size_t size);

/* Copies the table name ("users" when null or empty) into `out` when it is
 * an identifier: a letter or '_', then letters, digits and '_', at most
 * AUTH_TABLE_NAME_MAX characters. 0 for any other text. */
int AuthCheckTableName(const char* table, char out[AUTH_TABLE_NAME_SIZE]);

/* A user name handed in as a string: 1 to 31 characters. */
int AuthCheckUserName(const char* userName);

/* The length of an entry's name: 1 when it is 1 to 31 characters with a
 * NUL inside the field. */
int AuthEntryNameLength(const DovrelinUserEntry* entry, size_t* length);

/* The length of an entry's full name, at most 80 characters. */
size_t AuthFullNameLength(const DovrelinUserEntry* entry);

/* What the entry's password field asks for. For AUTH_SET_HASH the text to
 * hash (its first 31 characters) is copied into `typed`, NUL-terminated;
 * the caller wipes it. */
enum AuthPasswordAction AuthReadPasswordField(
    const DovrelinUserEntry* entry, char typed[DOVRELIN_ENTRY_PASSWORD_SIZE]);

/* The first 31 characters of a password handed to VerifyUserPassword, into
 * `typed`; 0 for an empty password. */
int AuthTypedPassword(const char* password,
                      char typed[DOVRELIN_ENTRY_PASSWORD_SIZE]);

/* Fills a text field from `length` bytes of `text` (null: nothing): at most
 * `maxLength` of them and always a NUL inside the field; the rest of the
 * field is zeroed. */
void AuthCopyText(char* field, size_t fieldSize, size_t maxLength,
                  const char* text, size_t length);

/* Puts the marker (hasHash) or the placeholder into the password field. */
void AuthSetPasswordField(DovrelinUserEntry* entry, int hasHash);

/* ASCII letter case folding of user names, as names are compared. */
char AuthLowerAscii(char c);
/* Compares two names without regard to ASCII letter case (strcmp-like). */
int AuthCompareNames(const char* a, const char* b);

/* 1 when the two NUL-terminated secrets are equal; the time taken depends
 * on their lengths only. */
int AuthSameSecret(const char* a, const char* b);

/* Zeroes memory that held a secret, in a way the compiler keeps. */
void AuthWipe(void* memory, size_t size);

/* A user list under construction: one block of nodes, which becomes the
 * list's head; FreeUserList frees the block. */
typedef struct AuthListBuilder {
  DovrelinUserNode* nodes;
  size_t count;
  size_t capacity;
} AuthListBuilder;

/* A new zeroed node at the end of the list; NULL when out of memory. */
DovrelinUserNode* AuthListAppend(AuthListBuilder* list);
/* Orders the nodes by name without regard to ASCII letter case. */
void AuthListSortByName(AuthListBuilder* list);
/* Links the nodes in their order and hands out the head (NULL: no users);
 * the builder is left empty. */
DovrelinUserNode* AuthListFinish(AuthListBuilder* list);
/* Frees a list that will not be handed out. */
void AuthListDiscard(AuthListBuilder* list);
/* FreeUserList of a list made by AuthListFinish: frees it, clears *head. */
int32_t AuthFreeList(DovrelinUserNode** head);

#ifdef __cplusplus
}
#endif

#endif /* DOVRELIN_PLUGINS_COMMON_AUTH_COMMON_H_ */
