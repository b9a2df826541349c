/*
 * dovrelin-authtest: a small external authentication library for the
 * tests, built for every platform (a DLL on Windows). It is not installed.
 *
 * The data source names a file that holds the user entries as they were
 * handed in, one raw DovrelinUserEntry after the other, password included
 * exactly as given: this library stands in for a real one in tests only.
 * The table is ignored, but for one rule a test may give it: a table named
 * "max_files_below_N" refuses to store or add an entry whose max files is N
 * or more, as a database with a check on its table does, and says why on
 * standard error (one line per refusal). User names are compared ignoring ASCII case, and
 * texts are taken up to their NUL or the end of their field, so an entry
 * stored with a field that has no NUL comes back exactly so.
 *
 * When the environment variable DOVRELIN_AUTHTEST_LOG names a file, the
 * library appends one letter per event to it: 'o' loaded, 'u' unloaded,
 * and per call 'g' GetUserEntry, 's' SetUserEntry, 'a' AddUserEntry,
 * 'd' DeleteUserEntry, 'l' GetUserList, 'f' FreeUserList.
 *
 * FreeUserList frees the list but leaves the head as it was, as a library
 * may: callers must not rely on it being cleared.
 *
 * Built with AUTHTEST_FIVE_EXPORTS it lacks FreeUserList
 * (dovrelin-authtest-five), a library that must never be used.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dovrelin/auth_plugin.h"

#define LOG_VARIABLE "DOVRELIN_AUTHTEST_LOG"
#define LIMIT_PREFIX "max_files_below_"

static void LogEvent(char letter) {
  const char* path = getenv(LOG_VARIABLE);
  FILE* file;
  if (path == NULL || path[0] == '\0') return;
  file = fopen(path, "ab");
  if (file == NULL) return;
  fputc(letter, file);
  fclose(file);
}

__attribute__((constructor)) static void OnLoad(void) { LogEvent('o'); }
__attribute__((destructor)) static void OnUnload(void) { LogEvent('u'); }

static size_t FieldLength(const char* field, size_t size) {
  const char* end = memchr(field, '\0', size);
  return end != NULL ? (size_t)(end - field) : size;
}

static char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

/* Does the entry's name equal the text of `length` bytes, ignoring case? */
static int NameIs(const DovrelinUserEntry* entry, const char* name,
                  size_t length) {
  size_t own = FieldLength(entry->name, sizeof entry->name);
  if (own != length || own == 0) return 0;
  for (size_t i = 0; i < own; ++i) {
    if (Lower(entry->name[i]) != Lower(name[i])) return 0;
  }
  return 1;
}

/* 1 when the table's rule refuses the entry (see the file comment). */
static int Refused(const DovrelinUserEntry* entry, const char* table) {
  unsigned long limit;
  char* end;
  if (table == NULL || strncmp(table, LIMIT_PREFIX, strlen(LIMIT_PREFIX)) != 0) {
    return 0;
  }
  limit = strtoul(table + strlen(LIMIT_PREFIX), &end, 10);
  if (*end != '\0' || entry->maxFiles < limit) return 0;
  fprintf(stderr,
          "dovrelin-authtest: max files %lu refused: the table takes less "
          "than %lu\n",
          (unsigned long)entry->maxFiles, limit);
  fflush(stderr);
  return 1;
}

/* The whole store, read into memory; 0 when the data source is unusable.
 * A missing file is an empty store. */
static int ReadStore(const char* path, DovrelinUserEntry** entries,
                     size_t* count) {
  FILE* file;
  DovrelinUserEntry record;
  size_t capacity = 0;
  *entries = NULL;
  *count = 0;
  if (path == NULL || path[0] == '\0') return 0;
  file = fopen(path, "rb");
  if (file == NULL) return 1;
  while (fread(&record, sizeof record, 1, file) == 1) {
    if (*count == capacity) {
      size_t grown = capacity ? capacity * 2 : 16;
      DovrelinUserEntry* larger = realloc(*entries, grown * sizeof record);
      if (larger == NULL) {
        fclose(file);
        free(*entries);
        *entries = NULL;
        return 0;
      }
      *entries = larger;
      capacity = grown;
    }
    (*entries)[(*count)++] = record;
  }
  fclose(file);
  return 1;
}

static int WriteStore(const char* path, const DovrelinUserEntry* entries,
                      size_t count) {
  FILE* file = fopen(path, "wb");
  int ok;
  if (file == NULL) return 0;
  ok = count == 0 || fwrite(entries, sizeof *entries, count, file) == count;
  return fclose(file) == 0 && ok;
}

/* Index of the user, or count when absent. */
static size_t FindName(const DovrelinUserEntry* entries, size_t count,
                       const char* name, size_t length) {
  size_t i = 0;
  while (i < count && !NameIs(&entries[i], name, length)) ++i;
  return i;
}

int32_t GetUserEntry(DovrelinUserEntry* entry, const char* dataSource,
                     const char* table, const char* userName) {
  DovrelinUserEntry* entries;
  size_t count, index;
  int32_t found = 0;
  LogEvent('g');
  if (entry == NULL || userName == NULL) return 0;
  if (!ReadStore(dataSource, &entries, &count)) return 0;
  index = FindName(entries, count, userName, strlen(userName));
  if (index < count) {
    *entry = entries[index];
    found = 1;
  }
  free(entries);
  return found;
}

int32_t SetUserEntry(DovrelinUserEntry* entry, const char* dataSource,
                     const char* table) {
  DovrelinUserEntry* entries;
  size_t count, index;
  int32_t stored = 0;
  LogEvent('s');
  if (entry == NULL || Refused(entry, table)) return 0;
  if (!ReadStore(dataSource, &entries, &count)) return 0;
  index = FindName(entries, count, entry->name,
                   FieldLength(entry->name, sizeof entry->name));
  if (index < count) {
    entries[index] = *entry;
    stored = WriteStore(dataSource, entries, count);
  }
  free(entries);
  return stored;
}

int32_t AddUserEntry(DovrelinUserEntry* entry, const char* dataSource,
                     const char* table) {
  DovrelinUserEntry* entries;
  DovrelinUserEntry* larger;
  size_t count, length;
  int32_t added = 0;
  LogEvent('a');
  if (entry == NULL || Refused(entry, table)) return 0;
  length = FieldLength(entry->name, sizeof entry->name);
  if (length == 0) return 0;
  if (!ReadStore(dataSource, &entries, &count)) return 0;
  if (FindName(entries, count, entry->name, length) == count) {
    larger = realloc(entries, (count + 1) * sizeof *entries);
    if (larger != NULL) {
      entries = larger;
      entries[count] = *entry;
      added = WriteStore(dataSource, entries, count + 1);
    }
  }
  free(entries);
  return added;
}

int32_t DeleteUserEntry(const char* dataSource, const char* table,
                        const char* userName) {
  DovrelinUserEntry* entries;
  size_t count, index;
  int32_t deleted = 0;
  LogEvent('d');
  if (userName == NULL) return 0;
  if (!ReadStore(dataSource, &entries, &count)) return 0;
  index = FindName(entries, count, userName, strlen(userName));
  if (index < count) {
    memmove(&entries[index], &entries[index + 1],
            (count - index - 1) * sizeof *entries);
    deleted = WriteStore(dataSource, entries, count - 1);
  }
  free(entries);
  return deleted;
}

/* A chain of separately allocated nodes in the order of the store. */
int32_t GetUserList(DovrelinUserNode** head, const char* dataSource,
                    const char* table) {
  DovrelinUserEntry* entries;
  DovrelinUserNode* first = NULL;
  DovrelinUserNode** link = &first;
  size_t count;
  LogEvent('l');
  if (head == NULL) return 0;
  if (!ReadStore(dataSource, &entries, &count)) return 0;
  for (size_t i = 0; i < count; ++i) {
    DovrelinUserNode* node = calloc(1, sizeof *node);
    if (node == NULL) {
      while (first != NULL) {
        DovrelinUserNode* next = first->next;
        free(first);
        first = next;
      }
      free(entries);
      return 0;
    }
    node->entry = entries[i];
    *link = node;
    link = &node->next;
  }
  free(entries);
  *head = first;
  return 1;
}

#ifndef AUTHTEST_FIVE_EXPORTS
int32_t FreeUserList(DovrelinUserNode** head) {
  DovrelinUserNode* node;
  LogEvent('f');
  if (head == NULL) return 0;
  node = *head;
  while (node != NULL) {
    DovrelinUserNode* next = node->next;
    free(node);
    node = next;
  }
  return 1;
}
#endif
