/*
 * Raises the process's soft limit on open descriptors to its hard limit, which takes no privilege,
 * and reports success.
 */
#include "quorvel/base/descriptor_limit.hpp"

#include <sys/resource.h>

namespace quorvel::base {

bool raise_descriptor_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur == limit.rlim_max) return true;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace quorvel::base
