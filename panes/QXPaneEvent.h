#pragma once
// The pane's private message (WM_PANE_EVENT), posted to a pane by itself and by its
// path caption: wParam 0 shows the stored listing, 1 asks for the sub-folders of
// `path` (the event carries its own copy), 2 fills the caption's popup. Any thread
// may post it; it is handled on the pane's thread.

#include "QXString.h"

#include <QEvent>

class CQXPaneEvent : public QEvent {
public:
    static const QEvent::Type WM_PANE_EVENT = static_cast<QEvent::Type>(QEvent::User + 1005);

    CQXPaneEvent(int wParam, const QXString& path = QXString(L""))
        : QEvent(WM_PANE_EVENT), m_wParam(wParam), m_path(path) {}

    int m_wParam;
    QXString m_path;
};
