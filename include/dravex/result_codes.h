/* The codes that the calls of libdravex answer. Codes 1 to 1024 are the system's errno values. */
#ifndef DRAVEX_RESULT_CODES_H
#define DRAVEX_RESULT_CODES_H

/* A failure without a code of its own, such as a call made before the library was initialised. */
#define DRAVEX_FAILURE 0xFFFFFFFFu

enum dravex_result_code {
  DRAVEX_SUCCESS = 0,
#define DRAVEX_CODE(name, value) DRAVEX_##name = (value),
#define DRAVEX_NAMED_CODE(name, value, padding) DRAVEX_##name = (value),
#include <dravex/result_codes.def>
#undef DRAVEX_NAMED_CODE
#undef DRAVEX_CODE
};

#endif
