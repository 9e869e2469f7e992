/* Marks the functions that libdravex exports, with C linkage. */
#ifndef DRAVEX_EXPORT_H
#define DRAVEX_EXPORT_H

#ifdef __cplusplus
#define DRAVEX_API extern "C" __attribute__((visibility("default")))
#else
#define DRAVEX_API extern __attribute__((visibility("default")))
#endif

#endif
