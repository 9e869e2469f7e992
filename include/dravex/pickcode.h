/* The failed files of a pick-code task, as quib_get_task_error_list fills them. */
#ifndef DRAVEX_PICKCODE_H
#define DRAVEX_PICKCODE_H

#include <stdint.h>

#pragma pack(push, 4)
typedef struct pickcode_error_item {
  uint32_t task_id;
  uint32_t file_index;
  uint32_t error_code;
  uint64_t file_size;
  char file_name[512]; /* or the file's share page when the service gave no name */
  char file_path[512]; /* the task's name, "/" and the file's folder inside the task */
} pickcode_error_item;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(pickcode_error_item) == 1044);
#endif

#endif
