/* SORVIK_EXPORT marks the C functions that libSorvik.so makes visible; everything else is hidden. */
#ifndef SORVIK_EXPORT_H
#define SORVIK_EXPORT_H

#ifdef __cplusplus
#define SORVIK_EXTERN_C extern "C"
#define SORVIK_BEGIN_DECLS extern "C" {
#define SORVIK_END_DECLS }
#else
#define SORVIK_EXTERN_C
#define SORVIK_BEGIN_DECLS
#define SORVIK_END_DECLS
#endif

#define SORVIK_EXPORT __attribute__((visibility("default")))

#endif
