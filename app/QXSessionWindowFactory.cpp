#include "QXSessionWindowFactory.h"

#include "CFrameCliMng.h"
#include "CQXSessionPlaceholderWnd.h"
#include "CSessionFrame.h"
#include "QXQtText.h"
#include "QXUIUtilFunc.h"

namespace {

QXSessionWindowCreator g_creator = nullptr;

void PlaceWindow(QWidget* wnd, const QXRect& rect) {
    // Kept inside the screen it opens on: a size saved at another scale or on a
    // larger screen must not put the window's edges out of reach.
    if (rect.Width() > 0 && rect.Height() > 0)
        wnd->setGeometry(
            CQXUIUtilFunc::FitToScreen(QRect(rect.left, rect.top, rect.Width(), rect.Height())));
    else
        wnd->setGeometry(CQXUIUtilFunc::FitToScreen(QRect(wnd->pos(), QSize(1000, 700))));
}

QWidget* CreateSessionFrame(SessionInfo* info, const QXString& title, const QXRect& rect) {
    auto* frame = new CSessionFrame(info);
    frame->setWindowTitle(QXToQString(title));
    frame->SetSessionKey(info->m_strSessionKey);
    frame->SetClosedHandler(
        [](const QXString& key) { CFrameCliMng::GetInstance()->Unregister(key); });
    PlaceWindow(frame, rect);
    return frame;
}

} // namespace

void QXSetSessionWindowCreator(QXSessionWindowCreator creator) {
    g_creator = creator;
}

QWidget* QXCreatePlaceholderSessionWindow(SessionInfo* info, const QXString& title,
                                          const QXRect& rect, int& errorCode) {
    errorCode = 0;
    if (!info) {
        errorCode = 22; // EINVAL
        return nullptr;
    }
    auto* wnd = new CQXSessionPlaceholderWnd(info, title);
    PlaceWindow(wnd, rect);
    return wnd;
}

QWidget* QXCreateSessionWindow(SessionInfo* info, const QXString& title, const QXRect& rect,
                               int& errorCode) {
    if (g_creator)
        return g_creator(info, title, rect, errorCode);
    errorCode = 0;
    if (!info) {
        errorCode = 22; // EINVAL
        return nullptr;
    }
    return CreateSessionFrame(info, title, rect);
}

void QXStartSessionWindow(QWidget* wnd) {
    // Both kinds of window offer it; whatever it raises comes later, as events.
    if (wnd)
        QMetaObject::invokeMethod(wnd, "ConnectSession", Qt::DirectConnection);
}
