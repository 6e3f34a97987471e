#pragma once
// Thread priority for background work (plain C++ and POSIX; no Qt). Callable from
// any thread; it changes only the calling thread.

namespace qxplat {

// Lets the calling thread give way to the others of the process (the window's
// thread above all) when the processor is busy. Best effort: nothing happens
// where the system does not allow it.
void LowerCurrentThreadPriority();

} // namespace qxplat
