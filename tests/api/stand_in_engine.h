// An engine that downloads nothing: tasks run until a test finishes or fails them. It answers through the
// manager's engine table, so the manager is tested whole without the core.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dravex::test {

struct stand_in_task {
  uint32_t id = 0;
  std::string url;
  std::string path;
  std::string name;
  bool resumed = false;  // made by a "continue" call
  uint32_t state = 0;    // og_task_state
  uint64_t file_size = 0;
  uint64_t downloaded = 0;
  uint32_t error = 0;
  bool deleted = false;
  std::vector<std::string> resources;  // as the engine received them, in words
};

// Puts the stand-in in the engine's place and forgets every task.
void use_stand_in_engine();
// The real engine again.
void use_library_engine();

std::vector<stand_in_task> stand_in_tasks();
// The live tasks, in creation order.
std::vector<stand_in_task> running_stand_in_tasks();

// Writes "<name>.tmp" with the content, as the engine leaves a finished file, and marks the task done.
void finish_stand_in_task(uint32_t id, const std::string& content);
// The size that the task has learnt, and how much of it has come.
void grow_stand_in_task(uint32_t id, uint64_t file_size, uint64_t downloaded);
void fail_stand_in_task(uint32_t id, uint32_t error);
void set_stand_in_critical_error(uint32_t code);
// The next creation of a task from a URL fails with the code.
void refuse_next_stand_in_creation(uint32_t code);
uint32_t stand_in_starts();
// How often the manager has read a task's progress.
uint32_t stand_in_polls();

}  // namespace dravex::test
