/*
 * Stands in for a session window: it owns the SessionInfo record and deletes it when destroyed,
 * and it shows the title with a fixed note. When it closes, it saves its frame and unregisters its
 * key.
 */
#include "CQXSessionPlaceholderWnd.h"

#include "CFrameCliMng.h"
#include "QXQtText.h"
#include "QXSessionStore.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

CQXSessionPlaceholderWnd::CQXSessionPlaceholderWnd(SessionInfo* info, const QXString& title)
    : QWidget(nullptr, Qt::Window), m_info(info) {
    // Closing deletes the widget, and the destructor then deletes m_info.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("CSessionFrame"));
    setWindowTitle(QXToQString(title));
    auto* text = new QLabel(
        QXToQString(QXFormat(L"%s\n\n%s", title, L"The session window is not available yet.")),
        this);
    text->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
}

CQXSessionPlaceholderWnd::~CQXSessionPlaceholderWnd() {
    delete m_info;
}

void CQXSessionPlaceholderWnd::closeEvent(QCloseEvent* e) {
    QRect g = geometry();
    // QXRect holds right and bottom edges, so a 300x200 window at (10,20) is saved as
    // {10,20,310,220}.
    QXRect frame{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    CQXSessionStore::SaveWindowState(*m_info, frame);
    CFrameCliMng::GetInstance()->Unregister(m_info->m_strSessionKey);
    e->accept();
}
