/* Marks what libsorbel exports. */
#ifndef SORBEL_EXPORT_H
#define SORBEL_EXPORT_H

#define SORBEL_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define SORBEL_C_API extern "C" SORBEL_API
#else
#define SORBEL_C_API extern SORBEL_API
#endif

#endif
