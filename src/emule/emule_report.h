// The statistics reports of an eMule task: the file's ids for the eMule index, and how it was downloaded.
// Nothing in the engine calls them yet; each builds its report and hands it over, where it is dropped, or
// answers why it built none. Core thread only.
#pragma once

#include "emule/emule_task.h"
#include "platform/result.h"

namespace dravex {

result reporter_emule_insert_res(emule_task& task);
result reporter_emule_download_stat(emule_task& task);

}  // namespace dravex
