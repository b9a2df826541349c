/*
 * What a library process last read or wrote of each user: the values it
 * handed out (GetUserEntry, GetUserList, a successful AddUserEntry or
 * SetUserEntry), so that a later SetUserEntry of that user writes only the
 * fields the caller changed. A caller reads a user, changes some fields and
 * hands the whole entry back; writing every field would put back what this
 * process read over a change another process stored in between.
 *
 * The memory belongs to one data source at a time (a call naming another
 * one forgets everything) and is bounded: the last AUTH_SEEN_ROWS users read
 * one by one, and up to AUTH_SEEN_LISTS lists handed out (their nodes are
 * looked at in place until FreeUserList). A user found in none of them has
 * no base, and a change then writes every field. Not locked: the callers
 * hold their library's lock.
 */
#ifndef DOVRELIN_PLUGINS_COMMON_SEEN_USERS_H_
#define DOVRELIN_PLUGINS_COMMON_SEEN_USERS_H_

#include <stddef.h>

#include "auth_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AUTH_SEEN_ROWS 64
#define AUTH_SEEN_LISTS 16

/* Fields of a change that differ from what was seen (AuthChangedFields). */
#define AUTH_CHANGED_FULL_NAME 0x1u
#define AUTH_CHANGED_MAX_SPACE 0x2u
#define AUTH_CHANGED_MAX_FILES 0x4u
#define AUTH_CHANGED_FLAGS 0x8u
#define AUTH_CHANGED_PASSWORD 0x10u
#define AUTH_CHANGED_ALL 0x1fu

/* Makes `dataSource` the one the memory is of; another one than before
 * forgets everything. */
void AuthSeenUse(const char* dataSource);

/* Remembers `entry` (as handed out: the marker or the placeholder in its
 * password field) as the user's values in `table`. */
void AuthSeenRemember(const char* table, const DovrelinUserEntry* entry);

/* Remembers the list of `count` nodes starting at `nodes` (one block, in
 * name order: AuthListSortByName) until AuthSeenForgetList. */
void AuthSeenRememberList(const char* table, const DovrelinUserNode* nodes,
                          size_t count);
void AuthSeenForgetList(const DovrelinUserNode* nodes);

/* Forgets what was seen of the user of `key` (its name in lower case). */
void AuthSeenForget(const char* table, const char* key);

/* The values last seen of the user of `key` into `base`; 0 when none. */
int AuthSeenFind(const char* table, const char* key, DovrelinUserEntry* base);

/* The AUTH_CHANGED_* fields in which the change `entry`, whose password
 * field asks for `action`, differs from `base`. A new password always
 * counts as a change; removing one only when `base` had one. */
unsigned AuthChangedFields(const DovrelinUserEntry* base,
                           const DovrelinUserEntry* entry,
                           enum AuthPasswordAction action);

/* The entry as a library would hand it out after storing `entry`, whose
 * password field asked for `action`, over `base` (null: none seen). */
void AuthSeenAfterChange(const DovrelinUserEntry* base,
                         const DovrelinUserEntry* entry,
                         enum AuthPasswordAction action,
                         DovrelinUserEntry* out);

#ifdef __cplusplus
}
#endif

#endif /* DOVRELIN_PLUGINS_COMMON_SEEN_USERS_H_ */
