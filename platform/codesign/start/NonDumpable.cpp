// Built into each program that runs with the hardened runtime. From its
// first instruction on, no other process of the same user may trace it,
// read its memory or take copies of its descriptors (pidfd_getfd), which
// would let that process speak for it on a connection a service checked.
#include <sys/prctl.h>

namespace {

[[gnu::constructor]] void refuseTracing()
{
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace
