/*
 * Builds and runs the drop-down list of the grouped combo box. CQXComboPopupContent turns a JSON
 * document into a flat vector of fixed-height rows (group headers followed by their items, or
 * plain items) and tracks a hot row from the mouse or the keyboard. On a click or Enter it writes
 * {"selgrp","selidx"} to the delegate. CQXComboPopWnd is the frameless popup around it: Show loads
 * the document, sizes the window to at most kMaxVisibleRows rows and places it on the screen, keys
 * are forwarded to the content, and every hide reports OnComboPopupClosed. Row i spans from y =
 * i*kRowHeight, which RowAt, RowRect and the scrolling rely on.
 */
#include "QXComboPopWnd.h"

#include "QXLogMng.h"
#include "QXResMngr.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

// Left text margin of headers and of ungrouped items, and the right margin of every row.
static const int kTextPad = 6;
// Left margin of items in a grouped list, so they sit indented under headers drawn at kTextPad.
static const int kItemIndent = 20;

// Empty when obj is not an object or the member is missing or not a string, so a badly formed
// entry shows as a blank row.
static QString JsonText(const rapidjson::Value& obj, const char* name) {
    if (!obj.IsObject() || !obj.HasMember(name) || !obj[name].IsString())
        return QString();
    return QString::fromUtf8(obj[name].GetString(), static_cast<int>(obj[name].GetStringLength()));
}

// True only for a real boolean true; a missing member or the string "true" reads as false.
static bool JsonBool(const rapidjson::Value& obj, const char* name) {
    return obj.IsObject() && obj.HasMember(name) && obj[name].IsBool() && obj[name].GetBool();
}

CQXComboPopupContent::CQXComboPopupContent(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CQXComboPopupContent::SetDocument(const std::string& document) {
    rapidjson::Document doc;
    doc.Parse(document.c_str(), document.size());
    // On a parse failure the previous rows and hot row are left as they were.
    if (doc.HasParseError() || !doc.IsObject())
        return false;
    m_rows.clear();
    m_hot = -1;
    m_pressed = -1;
    // The item index counts from 0 within its group, whether or not the item has a disp text, so
    // it matches the item's position in the document's list.
    auto addItems = [this](const rapidjson::Value& list, int group) {
        int index = 0;
        for (const auto& item : list.GetArray()) {
            Row row;
            row.group = group;
            row.index = index++;
            row.disp = JsonText(item, "disp");
            row.select = JsonBool(item, "select");
            m_rows.push_back(row);
        }
    };
    m_grouped = doc.HasMember("groups") && doc["groups"].IsArray();
    if (m_grouped) {
        // group advances for every entry of "groups", skipped ones too, so selgrp is the position
        // in the document's array: with groups A (2 items), B (empty), C (1 item) the rows are A,
        // A0, A1, C, C0, and C's rows carry group 2.
        int group = 0;
        for (const auto& g : doc["groups"].GetArray()) {
            // Groups whose last item went away keep their place but show nothing.
            if (g.IsObject() && g.HasMember("list") && g["list"].IsArray() && !g["list"].Empty()) {
                Row header;
                header.header = true;
                header.group = group;
                header.disp = JsonText(g, "disp");
                m_rows.push_back(header);
                addItems(g["list"], group);
            }
            ++group;
        }
    } else if (doc.HasMember("items") && doc["items"].IsArray()) {
        addItems(doc["items"], 0);
    }
    // The hot row starts on the last row marked select, so Enter right after opening keeps the
    // current choice; it stays -1 when none is marked.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].select)
            m_hot = i;
    }
    // At least one row high, so an empty list still gets a 22-pixel strip; the scroll area scrolls
    // over this fixed height.
    setFixedHeight(qMax(1, static_cast<int>(m_rows.size())) * kRowHeight);
    update();
    return true;
}

// Widest row text plus padding, with headers measured in bold. Example, grouped, an item 100
// pixels wide: 20 + 100, plus 2 * 6, gives 132.
int CQXComboPopupContent::PreferredWidth() const {
    QFont bold = font();
    bold.setBold(true);
    QFontMetrics normalMetrics(font());
    QFontMetrics boldMetrics(bold);
    int widest = 0;
    for (const Row& row : m_rows) {
        int w = row.header ? kTextPad + boldMetrics.horizontalAdvance(row.disp)
                           : (m_grouped ? kItemIndent : kTextPad) +
                                 normalMetrics.horizontalAdvance(row.disp);
        widest = qMax(widest, w);
    }
    return widest + kTextPad * 2;
}

void CQXComboPopupContent::paintEvent(QPaintEvent*) {
    QXResMngr* res = QXResMngr::GetInstance();
    QPainter p(this);
    p.fillRect(rect(), res->GetQColor(QXCLR_COMBOLIST_BACK));
    QFont normal = font();
    QFont bold = font();
    bold.setBold(true);
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row& row = m_rows[i];
        QRect r = RowRect(i);
        QColor back = res->GetQColor(QXCLR_COMBOLIST_BACK);
        QColor text = res->GetQColor(QXCLR_COMBOLIST_TEXT);
        int left = m_grouped ? kItemIndent : kTextPad;
        // Headers win over selection, and selection over hover; a hovered selected row is only
        // darkened slightly so it stays recognisable.
        if (row.header) {
            back = res->GetQColor(QXCLR_COMBOLIST_GROUP_BACK);
            text = res->GetQColor(QXCLR_COMBOLIST_GROUP_TEXT);
            left = kTextPad;
        } else if (row.select) {
            back = res->GetQColor(QXCLR_COMBOLIST_SELECT);
            text = res->GetQColor(QXCLR_COMBOLIST_SELECT_TEXT);
        } else if (i == m_hot) {
            back = res->GetQColor(QXCLR_COMBOLIST_HOT);
        }
        if (!row.header && row.select && i == m_hot)
            back = back.darker(110);
        p.fillRect(r, back);
        p.setFont(row.header ? bold : normal);
        p.setPen(text);
        // Text runs from the row's left margin to kTextPad before the right edge and is cut with
        // an ellipsis when longer.
        QRect textRect = r.adjusted(left, 0, -kTextPad, 0);
        QString shown =
            p.fontMetrics().elidedText(row.disp, Qt::ElideRight, qMax(0, textRect.width()));
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        if (!row.header)
            QXLogDebug(L"Paint[%d][%s][select=%s]", row.index, row.disp.toStdWString(),
                       row.select ? L"true" : L"false");
    }
}

// Row under a point in content coordinates, or -1 outside the widget or below the last row; y = 45
// gives row 2.
int CQXComboPopupContent::RowAt(const QPoint& pos) const {
    if (!rect().contains(pos))
        return -1;
    int row = pos.y() / kRowHeight;
    return row < m_rows.size() ? row : -1;
}

void CQXComboPopupContent::mouseMoveEvent(QMouseEvent* event) {
    int row = RowAt(event->position().toPoint());
    // Headers never become hot, so moving onto one clears the highlight; a repaint happens only
    // when the hot row changes.
    if (row >= 0 && m_rows[row].header)
        row = -1;
    if (row != m_hot) {
        m_hot = row;
        if (row >= 0) {
            QRect r = RowRect(row);
            QXLogDebug(L"MouseMove[%d] rcDisp[%d,%d,%d,%d]", m_rows[row].index, r.left(), r.top(),
                       r.right() + 1, r.bottom() + 1);
        }
        update();
    }
}

void CQXComboPopupContent::leaveEvent(QEvent*) {
    // Dropping the press means that a press, leaving, coming back and releasing chooses nothing;
    // m_hot stays for the keyboard.
    m_pressed = -1;
    update();
}

void CQXComboPopupContent::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_pressed = RowAt(event->position().toPoint());
}

void CQXComboPopupContent::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    int row = RowAt(event->position().toPoint());
    // Read and reset before the checks, so every release ends the press whether or not it chooses.
    int pressed = m_pressed;
    m_pressed = -1;
    // A press that began on another row (or a header) chooses nothing.
    if (row < 0 || row != pressed || m_rows[row].header)
        return;
    Choose(row);
}

// Steps the hot row, skipping headers and stopping at either end without wrapping. With rows [H,
// a, b, H, c] and hot 2, step 1 passes the header at 3 and lands on 4; with hot 1, step -1 meets
// the header at 0, then -1, and nothing changes. From -1, step 1 starts at row 0.
void CQXComboPopupContent::MoveHot(int step) {
    int row = m_hot;
    for (int tries = 0; tries < m_rows.size(); ++tries) {
        row += step;
        if (row < 0 || row >= m_rows.size())
            return;
        if (!m_rows[row].header)
            break;
    }
    if (row < 0 || row >= m_rows.size() || m_rows[row].header)
        return;
    m_hot = row;
    update();
}

// False when nothing is hot, which keyPressEvent takes as a reason to close.
bool CQXComboPopupContent::ChooseHot() {
    if (m_hot < 0 || m_hot >= m_rows.size() || m_rows[m_hot].header)
        return false;
    Choose(m_hot);
    return true;
}

// The answer carries the group's position in the document and the item's position in its group;
// the popup is not hidden here.
void CQXComboPopupContent::Choose(int row) {
    const Row& chosen = m_rows[row];
    QXLogDebug(L"Click[%d][%s]", chosen.index, chosen.disp.toStdWString());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("selgrp");
    writer.Int(chosen.group);
    writer.Key("selidx");
    writer.Int(chosen.index);
    writer.EndObject();
    if (m_delegate)
        m_delegate->OnComboPopupAnswer(buffer.GetString());
}

CQXComboPopWnd::CQXComboPopWnd(QWidget* owner, IQXComboPopupWndDelegate* delegate)
    : QFrame(owner, Qt::Popup | Qt::FramelessWindowHint), m_delegate(delegate) {
    setObjectName(QStringLiteral("QXComboPopupWindowList"));
    // A click outside only closes the list; it is not passed on to the combo box,
    // which would open the list again.
    setAttribute(Qt::WA_NoMouseReplay);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Resizable so the content fills the viewport's width; its height stays fixed by SetDocument,
    // which is what makes it scroll.
    m_scroll->setWidgetResizable(true);
    m_content = new CQXComboPopupContent(m_scroll);
    m_content->SetChooseHandler(delegate);
    m_scroll->setWidget(m_content);
    // The content inherits this font, so PreferredWidth measures with the combo box's font.
    if (owner)
        setFont(owner->font());
}

void CQXComboPopWnd::Show(const std::string& document, const QPoint& pos, int minWidth,
                          int aboveHeight) {
    // If the popup is open, its hideEvent reports the close before the new list appears.
    hide();
    m_content->SetDocument(document);
    int rows = qMax(1, static_cast<int>(m_content->GetRows().size()));
    int visibleRows = qMin(rows, kMaxVisibleRows);
    // Two extra pixels for the one-pixel border on each side: 30 rows show 12, 12 * 22 + 2 = 266,
    // and the width then grows by the scroll bar.
    int height = visibleRows * CQXComboPopupContent::kRowHeight + 2;
    int width = qMax(minWidth, m_content->PreferredWidth() + 2);
    if (rows > kMaxVisibleRows)
        width += m_scroll->verticalScrollBar()->sizeHint().width();
    QPoint at = pos;
    QScreen* screen = QGuiApplication::screenAt(pos);
    if (screen) {
        QRect area = screen->availableGeometry();
        // Flips above only when the list overflows the bottom and fits above: pos.y 1000, bottom
        // 1079, height 266 and aboveHeight 24 give y = 1000 - 24 - 266 = 710.
        if (at.y() + height > area.bottom() + 1 && pos.y() - aboveHeight - height >= area.top())
            at.setY(pos.y() - aboveHeight - height);
        // Shifted left to end at the screen's right edge, but never past its left edge; with no
        // screen at pos nothing is adjusted.
        if (at.x() + width > area.right() + 1)
            at.setX(qMax(area.left(), area.right() + 1 - width));
    }
    setGeometry(at.x(), at.y(), width, height);
    m_scroll->setGeometry(1, 1, width - 2, height - 2);
    show();
    raise();
    setFocus();
    // Scrolls the preselected row into view when the list is longer than the window.
    int hot = m_content->GetHotRow();
    if (hot >= 0)
        m_scroll->ensureVisible(0, m_content->RowRect(hot).center().y(), 0,
                                CQXComboPopupContent::kRowHeight);
}

void CQXComboPopWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Only the border is painted; the scroll area covers the inside.
    p.setPen(QXResMngr::GetInstance()->GetQColor(QXCLR_COMBO_HOT_BORDER));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CQXComboPopWnd::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        m_content->MoveHot(-1);
        break;
    case Qt::Key_Down:
        m_content->MoveHot(1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Enter with nothing hot closes the list without an answer.
        if (!m_content->ChooseHot())
            hide();
        break;
    case Qt::Key_Escape:
        hide();
        break;
    default:
        QFrame::keyPressEvent(event);
        return;
    }
    // Keeps the hot row in view after the arrow keys, unless the key closed the popup.
    int hot = m_content->GetHotRow();
    if (hot >= 0 && isVisible())
        m_scroll->ensureVisible(0, m_content->RowRect(hot).center().y(), 0,
                                CQXComboPopupContent::kRowHeight);
}

// Runs for every hide: Escape, a click outside, Show, or HidePopup.
void CQXComboPopWnd::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    if (m_delegate)
        m_delegate->OnComboPopupClosed();
}
