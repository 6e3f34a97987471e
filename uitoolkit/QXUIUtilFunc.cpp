/*
 * Implements the desktop folder picker and web opener, the process-wide accessors that fall back
 * to them, and the static helpers of CQXUIUtilFunc. BrowseFolder and OpenRegisteredBrowser always
 * go through the current picker or opener, so an installed replacement takes over without changing
 * callers. FitToScreen and IsRectOnMonitor both pick the screen nearest the rectangle's top-left
 * corner via NearestScreen and then measure against its available geometry. Browser failures are
 * told through the current prompt when one exists.
 */
#include "QXUIUtilFunc.h"

#include "QXLogMng.h"
#include "QXPrompt.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <climits>

// Both conversions pass through std::wstring, the form QXString exposes through Std().
static QString ToQ(const QXString& s) {
    return QString::fromStdWString(s.Std());
}
static QXString FromQ(const QString& s) {
    return QXString(s.toStdWString());
}

bool QXFileDialogFolderPicker::PickFolder(QXString& result, QWidget* owner, const QXString& title,
                                          const QXString& startFolder) {
    QString chosen = QFileDialog::getExistingDirectory(owner, ToQ(title), ToQ(startFolder),
                                                       QFileDialog::ShowDirsOnly |
                                                           QFileDialog::DontResolveSymlinks);
    if (chosen.isEmpty())
        return false;
    // Converts Qt's forward slashes to the platform's separator, so callers get a path in native
    // form.
    result = FromQ(QDir::toNativeSeparators(chosen));
    return true;
}

QXString QXDesktopWebOpener::GetDefaultBrowser() {
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    // findExecutable gives an empty string when xdg-open is not on the search path, which
    // OpenRegisteredBrowser reports as no registered program.
    return FromQ(QStandardPaths::findExecutable(QStringLiteral("xdg-open")));
#else
    // The system opens URLs itself; the name only tells that a handler exists.
    return QXString(L"system");
#endif
}

bool QXDesktopWebOpener::Launch(const QXString& program, const QXString& page) {
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    // The address is one argument: no shell ever sees it.
    return QProcess::startDetached(ToQ(program), {ToQ(page)});
#else
    (void)program;
    return QDesktopServices::openUrl(QUrl(ToQ(page)));
#endif
}

static IQXFolderPicker* g_folderPicker = nullptr;
static IQXWebOpener* g_webOpener = nullptr;

IQXFolderPicker* QXGetFolderPicker() {
    static QXFileDialogFolderPicker desktop;
    // The desktop instance is built on first call; an installed picker wins, and setting null
    // brings the desktop one back.
    return g_folderPicker ? g_folderPicker : &desktop;
}

void QXSetFolderPicker(IQXFolderPicker* picker) {
    // Only the pointer is stored, so the caller keeps the picker alive while it is installed.
    g_folderPicker = picker;
}

IQXWebOpener* QXGetWebOpener() {
    static QXDesktopWebOpener desktop;
    return g_webOpener ? g_webOpener : &desktop;
}

void QXSetWebOpener(IQXWebOpener* opener) {
    g_webOpener = opener;
}

bool CQXUIUtilFunc::BrowseFolder(QXString& result, QWidget* owner, const wchar_t* startFolder) {
    QXString start = startFolder ? QXString(startFolder) : QXString(L"");
    QXString chosen;
    if (!QXGetFolderPicker()->PickFolder(chosen, owner, QXString(L"Select Folder."), start) ||
        chosen.IsEmpty()) {
        result = QXString(L"");
        return false;
    }
    result = QXFormat(L"%s", chosen);
    return true;
}

void CQXUIUtilFunc::PumpMessages(int passes) {
    for (int i = 0; i < passes; ++i) {
        // Posted events are delivered first so that work they queue is handled by the
        // processEvents call in the same pass.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
    }
}

// The screen nearest to a point (the one holding it, when one does); null without screens.
static QScreen* NearestScreen(const QPoint& corner) {
    QScreen* nearest = nullptr;
    long long best = LLONG_MAX;
    for (QScreen* screen : QGuiApplication::screens()) {
        QRect g = screen->geometry();
        // The per-axis gap is zero when the point lies within that span; QRect::right() is left +
        // width - 1, so for a screen at x 0..1919 a corner at x 2000 gives dx 81.
        long long dx = corner.x() < g.left()    ? g.left() - corner.x()
                       : corner.x() > g.right() ? corner.x() - g.right()
                                                : 0;
        long long dy = corner.y() < g.top()      ? g.top() - corner.y()
                       : corner.y() > g.bottom() ? corner.y() - g.bottom()
                                                 : 0;
        long long distance = dx * dx + dy * dy;
        // Strict comparison keeps the earlier screen in screens() order on a tie.
        if (distance < best) {
            best = distance;
            nearest = screen;
        }
    }
    return nearest;
}

QRect CQXUIUtilFunc::FitToScreen(const QRect& rect) {
    QScreen* screen = NearestScreen(rect.topLeft());
    if (!screen)
        return rect;
    QRect work = screen->availableGeometry();
    int w = std::min(rect.width(), work.width());
    int h = std::min(rect.height(), work.height());
    // The window is shrunk first, then its left edge clamped; with a work area 1920 wide at x 0
    // and a rect 400 wide at x 1800, x becomes 1520.
    int x = std::clamp(rect.left(), work.left(), work.left() + work.width() - w);
    int y = std::clamp(rect.top(), work.top(), work.top() + work.height() - h);
    return QRect(x, y, w, h);
}

bool CQXUIUtilFunc::IsRectOnMonitor(int left, int top, int right, int bottom) {
    QScreen* nearest = NearestScreen(QPoint(left, top));
    if (!nearest)
        return false;
    QRect work = nearest->availableGeometry();
    // Right and bottom are compared with left + width and top + height, so a rectangle ending
    // exactly on the work area's edge still counts as on the monitor.
    return left >= work.left() && top >= work.top() && right <= work.left() + work.width() &&
           bottom <= work.top() + work.height();
}

QXString CQXUIUtilFunc::GetDefaultBrowser() {
    return QXGetWebOpener()->GetDefaultBrowser();
}

bool CQXUIUtilFunc::OpenRegisteredBrowser(const QXString& page) {
    IQXPrompt* prompt = QXGetPrompt();
    if (page.IsEmpty()) {
        if (prompt)
            prompt->ShowWarning(QXString(L"No web page address is configured."),
                                QXString(L"QXSFTP"));
        return false;
    }
    IQXWebOpener* opener = QXGetWebOpener();
    QXString program = opener->GetDefaultBrowser();
    if (program.IsEmpty()) {
        if (prompt)
            prompt->ShowWarning(QXString(L"No registered programs found."), QXString(L"QXSFTP"));
        return false;
    }
    bool started = opener->Launch(program, page);
    // The log line records the program and the page together, quoted as a command line would show
    // them.
    QXLogDebug(L"CreateProcess returned %d for <%s>\n", started ? 1 : 0,
               QXFormat(L"%s \"%s\"", program, page));
    if (!started && prompt)
        prompt->ShowWarning(QXFormat(L"\"%s\" Failed to run the registered program.", L".html"),
                            QXString(L"QXSFTP"));
    return started;
}
