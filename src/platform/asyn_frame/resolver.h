// Name resolution through the system's resolver, which blocks: it runs on a worker that owns the cache.
#pragma once

#include "platform/asyn_frame/dns_cache.h"
#include "platform/asyn_frame/operations.h"

namespace dravex {

result resolve_host(dns_cache& cache, dns_param& lookup);

}  // namespace dravex
