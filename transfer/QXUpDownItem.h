#pragma once
// QXUpDownItem: one file of a transfer batch (the source and destination paths, the
// folder to create first and the direction). Owned by QXUpDownMngr; used on the
// session window's thread only.

#include "QXString.h"

class QXUpDownItem {
public:
    QXUpDownItem() = default;
    virtual ~QXUpDownItem() = default;

    QXString localPath = L"";
    QXString remotePath = L"";
    QXString fileName = L"";
    int enabled = 1;
    QXString targetDir = L"";
    // Each item knows its own direction, so one queue may hold uploads and
    // downloads queued by different requests.
    bool upload = true;
};
