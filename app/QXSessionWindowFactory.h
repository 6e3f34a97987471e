#pragma once
// The one place where the launcher gets the window of an opened session. The
// window takes the record and is given its session key; on its own close it writes
// its state into the session store and unregisters its key from CFrameCliMng. The
// launcher shows and registers it, then starts its connection
// (QXStartSessionWindow), so that nothing the connection raises can reach a window
// that is not yet shown or known. UI thread only.

#include "QXSessionInfo.h"

class QWidget;

// The new, not yet shown window; null on failure with a platform error code in
// `errorCode` (the record then still belongs to the caller).
QWidget* QXCreateSessionWindow(SessionInfo* info, const QXString& title, const QXRect& rect,
                               int& errorCode);

// Starts the connection of a window made by QXCreateSessionWindow.
void QXStartSessionWindow(QWidget* wnd);

// What QXCreateSessionWindow makes. The launcher's own tests, which must not
// connect anywhere, put the stand-in window here; null restores the session window.
using QXSessionWindowCreator = QWidget* (*)(SessionInfo* info, const QXString& title,
                                            const QXRect& rect, int& errorCode);
void QXSetSessionWindowCreator(QXSessionWindowCreator creator);
// A window that holds the record and closes like the session window, without
// connecting.
QWidget* QXCreatePlaceholderSessionWindow(SessionInfo* info, const QXString& title,
                                          const QXRect& rect, int& errorCode);
