/*
 * The rules and the user list that the external authentication libraries
 * of this tree share (see auth_common.h).
 */
#include "auth_common.h"

#include <stdlib.h>
#include <string.h>

/* Turns the fixed-size, possibly unterminated text fields of user records into bounded lengths and
   NUL-terminated copies, and builds user lists in one growing array. A list starts as a zeroed
   builder, takes nodes through AuthListAppend, may be sorted, and is then linked by AuthListFinish
   or dropped by AuthListDiscard. Sorting has to come before linking, because it moves whole nodes.
   The helpers keep no state between calls. */
#define LIST_FIRST_CAPACITY 64

size_t AuthFieldLength(const char* field, size_t size) {
  const char* end = memchr(field, '\0', size);
  return end != NULL ? (size_t)(end - field) : size;
}

static int IsIdentifierStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

static int IsIdentifierChar(char c) {
  return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}

int AuthCheckTableName(const char* table, char out[AUTH_TABLE_NAME_SIZE]) {
  const char* name =
      (table != NULL && table[0] != '\0') ? table : AUTH_DEFAULT_TABLE;
  size_t length = 0;
  if (!IsIdentifierStart(name[0])) return 0;
  while (name[length] != '\0') {
    /* The length test comes before the store: 64 valid characters pass and fill `out` with their
       NUL, a 65th ends in 0. On failure `out` is left unwritten. */
    if (length >= AUTH_TABLE_NAME_MAX || !IsIdentifierChar(name[length])) {
      return 0;
    }
    ++length;
  }
  memcpy(out, name, length + 1);
  return 1;
}

int AuthCheckUserName(const char* userName) {
  if (userName == NULL || userName[0] == '\0') return 0;
  /* The NUL has to turn up within the first 32 bytes, so an overlong name is refused without being
     read to its end. */
  return memchr(userName, '\0', AUTH_NAME_MAX_LENGTH + 1) != NULL;
}

int AuthEntryNameLength(const DovrelinUserEntry* entry, size_t* length) {
  *length = AuthFieldLength(entry->name, sizeof entry->name);
  /* A length of 32 means the field has no NUL, so such a name is refused rather than cut. */
  return *length > 0 && *length <= AUTH_NAME_MAX_LENGTH;
}

size_t AuthFullNameLength(const DovrelinUserEntry* entry) {
  size_t length = AuthFieldLength(entry->fullName, sizeof entry->fullName);
  return length > DOVRELIN_ENTRY_FULL_NAME_MAX ? DOVRELIN_ENTRY_FULL_NAME_MAX
                                               : length;
}

static int FieldIs(const char* field, size_t length, const char* text) {
  return length == strlen(text) && memcmp(field, text, length) == 0;
}

enum AuthPasswordAction AuthReadPasswordField(
    const DovrelinUserEntry* entry, char typed[DOVRELIN_ENTRY_PASSWORD_SIZE]) {
  size_t length = AuthFieldLength(entry->password, sizeof entry->password);
  /* Tested before the text is taken as a password, so an entry that was read and is stored again
     keeps its hash instead of having the marker hashed. `typed` is written only for AUTH_SET_HASH. */
  if (FieldIs(entry->password, length, AUTH_PASSWORD_MARKER)) {
    return AUTH_KEEP_HASH;
  }
  if (length == 0 || FieldIs(entry->password, length, AUTH_NO_PASSWORD)) {
    return AUTH_CLEAR_HASH;
  }
  if (length > AUTH_PASSWORD_MAX_LENGTH) length = AUTH_PASSWORD_MAX_LENGTH;
  memcpy(typed, entry->password, length);
  typed[length] = '\0';
  return AUTH_SET_HASH;
}

/* Cuts at the same 31 characters as AuthReadPasswordField; with different limits a long password
   could be set but never verified. */
int AuthTypedPassword(const char* password,
                      char typed[DOVRELIN_ENTRY_PASSWORD_SIZE]) {
  size_t length = 0;
  while (length < AUTH_PASSWORD_MAX_LENGTH && password[length] != '\0') {
    typed[length] = password[length];
    ++length;
  }
  typed[length] = '\0';
  return length > 0;
}

void AuthCopyText(char* field, size_t fieldSize, size_t maxLength,
                  const char* text, size_t length) {
  if (text == NULL) length = 0;
  if (length > maxLength) length = maxLength;
  /* Leaves room for the NUL; `fieldSize` must be at least 1, or the subtraction wraps. The field
     is zeroed before the copy, so `text` must not lie inside it. */
  if (length >= fieldSize) length = fieldSize - 1;
  memset(field, 0, fieldSize);
  if (length > 0) memcpy(field, text, length);
}

void AuthSetPasswordField(DovrelinUserEntry* entry, int hasHash) {
  const char* text = hasHash ? AUTH_PASSWORD_MARKER : AUTH_NO_PASSWORD;
  AuthCopyText(entry->password, sizeof entry->password,
               AUTH_PASSWORD_MAX_LENGTH, text, strlen(text));
}

char AuthLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

int AuthCompareNames(const char* a, const char* b) {
  for (;; ++a, ++b) {
    /* Compared as unsigned, bytes above 127 sort after ASCII whether or not plain char is signed. */
    unsigned char x = (unsigned char)AuthLowerAscii(*a);
    unsigned char y = (unsigned char)AuthLowerAscii(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == '\0') return 0;
  }
}

int AuthSameSecret(const char* a, const char* b) {
  size_t length = strlen(a);
  unsigned char difference = 0;
  if (length != strlen(b)) return 0;
  for (size_t i = 0; i < length; ++i) {
    /* Differing bits accumulate and the loop runs on, so the position of a mismatch does not show
       in the time taken. */
    difference |= (unsigned char)(a[i] ^ b[i]);
  }
  return difference == 0;
}

void AuthWipe(void* memory, size_t size) {
  volatile unsigned char* bytes = (volatile unsigned char*)memory;
  while (size-- > 0) *bytes++ = 0;
}

DovrelinUserNode* AuthListAppend(AuthListBuilder* list) {
  if (list->count == list->capacity) {
    size_t grown = list->capacity ? list->capacity * 2 : LIST_FIRST_CAPACITY;
    /* The block may move, so a node pointer from an earlier append is invalid after the next one.
       On failure the old block stays in the builder for AuthListDiscard. */
    DovrelinUserNode* larger = realloc(list->nodes, grown * sizeof *larger);
    if (larger == NULL) return NULL;
    list->nodes = larger;
    list->capacity = grown;
  }
  memset(&list->nodes[list->count], 0, sizeof list->nodes[list->count]);
  return &list->nodes[list->count++];
}

static int CompareNodes(const void* a, const void* b) {
  return AuthCompareNames(((const DovrelinUserNode*)a)->entry.name,
                          ((const DovrelinUserNode*)b)->entry.name);
}

void AuthListSortByName(AuthListBuilder* list) {
  if (list->count > 1) {
    qsort(list->nodes, list->count, sizeof *list->nodes, CompareNodes);
  }
}

DovrelinUserNode* AuthListFinish(AuthListBuilder* list) {
  DovrelinUserNode* head = list->nodes;
  for (size_t i = 0; i + 1 < list->count; ++i) {
    head[i].next = &head[i + 1];
  }
  if (list->count == 0) {
    free(head);
    head = NULL;
  } else {
    head[list->count - 1].next = NULL;
  }
  list->nodes = NULL;
  list->count = list->capacity = 0;
  return head;
}

void AuthListDiscard(AuthListBuilder* list) {
  free(list->nodes);
  list->nodes = NULL;
  list->count = list->capacity = 0;
}

int32_t AuthFreeList(DovrelinUserNode** head) {
  if (head == NULL) return 0;
  /* The head is the start of the single block, so one free releases all nodes. */
  free(*head);
  *head = NULL;
  return 1;
}
