/* File helpers of the C test programs: a whole file as text, counting a text's occurrences, and
 * removing a folder tree. */
#ifndef SORVIK_ABI_C_FILES_H
#define SORVIK_ABI_C_FILES_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* What is left of the stream, NUL-terminated (free it), or NULL. */
static inline char* read_stream(FILE* f) {
  size_t cap = 4096, len = 0;
  char* text = malloc(cap);
  for (size_t n; text != NULL && (n = fread(text + len, 1, cap - len - 1, f)) > 0;) {
    len += n;
    if (cap - len < 2) text = realloc(text, cap *= 2);
  }
  if (text != NULL) text[len] = '\0';
  return text;
}

/* The whole file (free it), or NULL. */
static inline char* read_whole_file(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  char* text = read_stream(f);
  fclose(f);
  return text;
}

/* The whole output of a shell command (free it), or NULL. */
static inline char* command_output(const char* command) {
  FILE* f = popen(command, "r");
  if (f == NULL) return NULL;
  char* text = read_stream(f);
  pclose(f);
  return text;
}

static inline size_t count_of(const char* text, const char* needle) {
  size_t n = 0;
  for (const char* at = text; at != NULL && (at = strstr(at, needle)) != NULL; at += strlen(needle)) ++n;
  return n;
}

static inline int remove_tree_entry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)st, (void)type, (void)ftw;
  return remove(path);
}
static inline void remove_tree(const char* root) { nftw(root, remove_tree_entry, 16, FTW_DEPTH | FTW_PHYS); }

#endif
