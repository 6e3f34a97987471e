#pragma once
// The pane's private message (WM_PANE_EVENT), posted to a pane by itself and by its
// path caption: wParam ShowListing (0) shows a listing, ListSubDirs (1) asks for the
// sub-folders of `path` (the event carries its own copy), FillPopup (2) fills the
// caption's popup. A remote listing travels in the event, parsed once (`listing`,
// the engine's whole document). Any thread may post it; it is handled on the pane's
// thread.

#include "QXString.h"

#include <QEvent>

#include <rapidjson/document.h>

#include <memory>

class CQXPaneEvent : public QEvent {
public:
    static const QEvent::Type WM_PANE_EVENT = static_cast<QEvent::Type>(QEvent::User + 1005);
    enum Code { ShowListing = 0, ListSubDirs = 1, FillPopup = 2 };

    CQXPaneEvent(int wParam, const QXString& path = QXString(L""),
                 std::shared_ptr<const rapidjson::Document> listing = nullptr)
        : QEvent(WM_PANE_EVENT), m_wParam(wParam), m_path(path), m_listing(std::move(listing)) {}

    int m_wParam;
    QXString m_path;
    std::shared_ptr<const rapidjson::Document> m_listing;
};
