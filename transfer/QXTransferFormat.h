#pragma once
// Time-left figures of a transfer, shared by the popup and the queue panel. Pure
// functions, any thread.

#include "QXString.h"

#include <cstdint>

// Seconds left for the bytes not done yet, at the rate of `done` bytes in
// `elapsedMicros`; -1 when that rate is not known yet (nothing done, no time).
int64_t QXSecondsLeft(uint64_t total, uint64_t done, int64_t elapsedMicros);
// "0:07", "12:30", "1:02:03"; "" for a negative count.
QXString QXTimeLeftText(int64_t seconds);
