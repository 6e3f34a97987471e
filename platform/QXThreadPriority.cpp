#include "QXThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qxplat {

void LowerCurrentThreadPriority() {
#ifdef __linux__
    // On Linux a nice value belongs to the thread named by its id, not the process.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

} // namespace qxplat
