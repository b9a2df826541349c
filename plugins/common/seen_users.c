/*
 * What a library process last read or wrote of each user (see
 * seen_users.h).
 */
#include "seen_users.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef struct SeenRow {
  char table[AUTH_TABLE_NAME_SIZE]; /* "" for a free slot */
  char key[DOVRELIN_ENTRY_NAME_SIZE];
  uint64_t when;
  DovrelinUserEntry entry;
} SeenRow;

typedef struct SeenList {
  char table[AUTH_TABLE_NAME_SIZE];
  const DovrelinUserNode* nodes; /* NULL for a free slot */
  size_t count;
  uint64_t when;
} SeenList;

static char* g_source = NULL;
static SeenRow g_rows[AUTH_SEEN_ROWS];
static SeenList g_lists[AUTH_SEEN_LISTS];
static uint64_t g_clock = 0;

/* Copies a table name, cut to its field (a name that long is refused by
 * AuthCheckTableName before it gets here). */
static void CopyTable(char out[AUTH_TABLE_NAME_SIZE], const char* table) {
  size_t length = strlen(table);
  if (length >= AUTH_TABLE_NAME_SIZE) length = AUTH_TABLE_NAME_SIZE - 1;
  memcpy(out, table, length);
  out[length] = '\0';
}

static void KeyOf(const DovrelinUserEntry* entry,
                  char key[DOVRELIN_ENTRY_NAME_SIZE]) {
  size_t length = AuthFieldLength(entry->name, sizeof entry->name);
  if (length > AUTH_NAME_MAX_LENGTH) length = AUTH_NAME_MAX_LENGTH;
  for (size_t i = 0; i < length; ++i) key[i] = AuthLowerAscii(entry->name[i]);
  key[length] = '\0';
}

void AuthSeenUse(const char* dataSource) {
  size_t length;
  if (dataSource == NULL) dataSource = "";
  if (g_source != NULL && strcmp(g_source, dataSource) == 0) return;
  free(g_source);
  memset(g_rows, 0, sizeof g_rows);
  memset(g_lists, 0, sizeof g_lists);
  length = strlen(dataSource);
  g_source = malloc(length + 1);
  /* Without a copy nothing is remembered: the next call forgets again. */
  if (g_source != NULL) memcpy(g_source, dataSource, length + 1);
}

void AuthSeenRemember(const char* table, const DovrelinUserEntry* entry) {
  char key[DOVRELIN_ENTRY_NAME_SIZE];
  SeenRow* slot = &g_rows[0];
  if (g_source == NULL) return;
  KeyOf(entry, key);
  if (key[0] == '\0') return;
  for (size_t i = 0; i < AUTH_SEEN_ROWS; ++i) {
    SeenRow* row = &g_rows[i];
    if (row->table[0] != '\0' && strcmp(row->table, table) == 0 &&
        strcmp(row->key, key) == 0) {
      slot = row;
      break;
    }
    /* Otherwise the oldest slot (a free one is oldest of all). */
    if (row->when < slot->when) slot = row;
  }
  CopyTable(slot->table, table);
  memcpy(slot->key, key, sizeof key);
  slot->entry = *entry;
  slot->when = ++g_clock;
}

void AuthSeenRememberList(const char* table, const DovrelinUserNode* nodes,
                          size_t count) {
  SeenList* slot = NULL;
  if (g_source == NULL || nodes == NULL) return;
  for (size_t i = 0; i < AUTH_SEEN_LISTS && slot == NULL; ++i) {
    if (g_lists[i].nodes == NULL) slot = &g_lists[i];
  }
  if (slot == NULL) return; /* its users have no base */
  CopyTable(slot->table, table);
  slot->nodes = nodes;
  slot->count = count;
  slot->when = ++g_clock;
}

void AuthSeenForgetList(const DovrelinUserNode* nodes) {
  if (nodes == NULL) return;
  for (size_t i = 0; i < AUTH_SEEN_LISTS; ++i) {
    if (g_lists[i].nodes == nodes) memset(&g_lists[i], 0, sizeof g_lists[i]);
  }
}

void AuthSeenForget(const char* table, const char* key) {
  for (size_t i = 0; i < AUTH_SEEN_ROWS; ++i) {
    if (g_rows[i].table[0] != '\0' && strcmp(g_rows[i].table, table) == 0 &&
        strcmp(g_rows[i].key, key) == 0) {
      memset(&g_rows[i], 0, sizeof g_rows[i]);
    }
  }
}

/* The node of `key` in a list, found by halving (the nodes are in
 * AuthCompareNames order, and names are unique in that order). */
static const DovrelinUserNode* FindInList(const SeenList* list,
                                          const char* key) {
  size_t low = 0;
  size_t high = list->count;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    char name[DOVRELIN_ENTRY_NAME_SIZE];
    int order;
    KeyOf(&list->nodes[middle].entry, name);
    order = AuthCompareNames(key, name);
    if (order == 0) return &list->nodes[middle];
    if (order < 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return NULL;
}

int AuthSeenFind(const char* table, const char* key, DovrelinUserEntry* base) {
  uint64_t best = 0;
  if (g_source == NULL) return 0;
  for (size_t i = 0; i < AUTH_SEEN_ROWS; ++i) {
    const SeenRow* row = &g_rows[i];
    if (row->table[0] != '\0' && row->when > best &&
        strcmp(row->table, table) == 0 && strcmp(row->key, key) == 0) {
      *base = row->entry;
      best = row->when;
    }
  }
  for (size_t i = 0; i < AUTH_SEEN_LISTS; ++i) {
    const SeenList* list = &g_lists[i];
    const DovrelinUserNode* node;
    if (list->nodes == NULL || list->when <= best ||
        strcmp(list->table, table) != 0) {
      continue;
    }
    node = FindInList(list, key);
    if (node != NULL) {
      *base = node->entry;
      best = list->when;
    }
  }
  return best != 0;
}

static int HasHash(const DovrelinUserEntry* entry) {
  size_t length = AuthFieldLength(entry->password, sizeof entry->password);
  return length == strlen(AUTH_PASSWORD_MARKER) &&
         memcmp(entry->password, AUTH_PASSWORD_MARKER, length) == 0;
}

unsigned AuthChangedFields(const DovrelinUserEntry* base,
                           const DovrelinUserEntry* entry,
                           enum AuthPasswordAction action) {
  unsigned changed = 0;
  size_t length = AuthFullNameLength(entry);
  if (length != AuthFullNameLength(base) ||
      memcmp(entry->fullName, base->fullName, length) != 0) {
    changed |= AUTH_CHANGED_FULL_NAME;
  }
  if (entry->maxSpace != base->maxSpace) changed |= AUTH_CHANGED_MAX_SPACE;
  if (entry->maxFiles != base->maxFiles) changed |= AUTH_CHANGED_MAX_FILES;
  if (entry->flags != base->flags) changed |= AUTH_CHANGED_FLAGS;
  if (action == AUTH_SET_HASH ||
      (action == AUTH_CLEAR_HASH && HasHash(base))) {
    changed |= AUTH_CHANGED_PASSWORD;
  }
  return changed;
}

void AuthSeenAfterChange(const DovrelinUserEntry* base,
                         const DovrelinUserEntry* entry,
                         enum AuthPasswordAction action,
                         DovrelinUserEntry* out) {
  int hasHash = action == AUTH_SET_HASH ||
                (action == AUTH_KEEP_HASH && base != NULL && HasHash(base));
  *out = *entry;
  AuthCopyText(out->fullName, sizeof out->fullName,
               DOVRELIN_ENTRY_FULL_NAME_MAX, entry->fullName,
               AuthFullNameLength(entry));
  AuthSetPasswordField(out, hasHash);
}
