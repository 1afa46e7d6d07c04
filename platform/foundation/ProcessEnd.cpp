#include "ProcessEnd.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace ProcessEnd {

void atEnd(void (*step)())
{
    // One list each for the two ways out; a process takes only one of them.
    std::atexit(step);
    std::at_quick_exit(step);
}

void end(int status)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // The check the sanitizer makes at exit; its finding ends the process
    // with the sanitizer's status.
    __lsan_do_leak_check();
#endif
    std::quick_exit(status);
}

} // namespace ProcessEnd
