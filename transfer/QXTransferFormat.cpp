/*
 * Turns a transfer's progress into seconds left at its average rate so far, and turns seconds into
 * clock-style text.
 */
#include "QXTransferFormat.h"

#include <cmath>

int64_t QXSecondsLeft(uint64_t total, uint64_t done, int64_t elapsedMicros) {
    if (done == 0 || elapsedMicros <= 0)
        return -1;
    if (done >= total)
        return 0;
    double rate = static_cast<double>(done) / static_cast<double>(elapsedMicros); // bytes per us
    double micros = static_cast<double>(total - done) / rate;
    // Rounded up: a file still running never shows "0:00".
    return static_cast<int64_t>(std::ceil(micros / 1e6 - 1e-9));
}

QXString QXTimeLeftText(int64_t seconds) {
    if (seconds < 0)
        return QXString(L"");
    // 3723 s gives "1:02:03"; 75 s gives "1:15".
    int64_t h = seconds / 3600, m = (seconds / 60) % 60, s = seconds % 60;
    if (h > 0)
        return QXFormat(L"%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                        static_cast<long long>(s));
    return QXFormat(L"%lld:%02lld", static_cast<long long>(m), static_cast<long long>(s));
}
