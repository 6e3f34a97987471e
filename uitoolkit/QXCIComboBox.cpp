/*
 * Implements a drawn combo box driven by text commands whose arguments are fields separated by
 * back-quotes. Items are kept per group in m_groups, while m_groupNames records the order in which
 * groups first appeared. The selection is a group name plus an index into that group, with -1
 * meaning none. Opening the drop-down turns the groups and items into a JSON document for the
 * popup window, whose answer brings back the chosen group and item positions. Paint and the
 * "cursel" command both read that same selection.
 */
#include "QXCIComboBox.h"

#include "QXLogMng.h"
#include "QXResMngr.h"

#include <QPainter>
#include <QWidget>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cwctype>

static const wchar_t* kDefaultGroup = L"items";

static QString ToQ(const QXString& s) {
    return QString::fromStdWString(s.Std());
}

// Decimal text as the C runtime reads it; no digits gives 0.
static long DecimalValue(const QXString& text) {
    const std::wstring& s = text.Std();
    size_t i = 0;
    while (i < s.size() && iswspace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == L'+' || s[i] == L'-'))
        negative = s[i++] == L'-';
    long value = 0;
    for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
        // Digits stop adding once the value reaches 100000000, which keeps it in range:
        // "123456789012" gives 123456789, " -7x" gives -7 and "abc" gives 0.
        if (value < 100000000)
            value = value * 10 + (s[i] - L'0');
    }
    return negative ? -value : value;
}

// Rejoins fields from index `from` up to, but not including, `to`, putting back the back-quotes
// that Split removed. For fields a, b, c with from 1 and to 3, the result is "b`c"; an empty range
// gives an empty string.
static QXString JoinFields(const QXStringArray& fields, size_t from, size_t to) {
    QXString out(L"");
    for (size_t i = from; i < to; ++i) {
        if (i > from)
            out += L'`';
        out += fields[i];
    }
    return out;
}

QXCIComboBox::QXCIComboBox(bool grouped) : m_grouped(grouped), m_curGroup(kDefaultGroup) {}

QXCIComboBox::~QXCIComboBox() {
    if (m_popup) {
        // Closing must not call back into a half-destroyed combo box.
        CQXComboPopWnd* popup = m_popup;
        m_popup = nullptr;
        delete popup;
    }
}

bool QXCIComboBox::Create(QWidget* host, const QRect&) {
    m_host = host;
    return host != nullptr;
}

// In a box that is not grouped, or for an empty group field, the default group is used, so any
// group text in the argument is ignored.
QXString QXCIComboBox::GroupOf(const QXString& field) const {
    if (!m_grouped || field.IsEmpty())
        return QXString(kDefaultGroup);
    return field;
}

QXArray<QXCIComboListItem> QXCIComboBox::GetItems(const QXString& group) const {
    QXArray<QXCIComboListItem> items;
    m_groups.Lookup(group, items);
    return items;
}

// Null when the current group has no list, when the index is -1, or when the index lies past the
// end.
const QXCIComboListItem* QXCIComboBox::CurrentItem() const {
    auto it = m_groups.find(m_curGroup);
    if (it == m_groups.end() || m_curIndex < 0 ||
        static_cast<size_t>(m_curIndex) >= it->second.size())
        return nullptr;
    return &it->second[static_cast<size_t>(m_curIndex)];
}

void QXCIComboBox::Repaint() {
    if (m_host)
        m_host->update();
}

QXString QXCIComboBox::Command(const QXString& name, const QXString& arg, int) {
    QXStringArray fields;
    fields.Split(arg, L"`");
    // Gaining focus keeps Pressed while the button is held; losing focus sets Normal, except while
    // the popup is open, when nothing changes and the control stays drawn down.
    if (name == L"focus") {
        bool on = arg == L"true";
        if (m_popupOpen && !on)
            return QXString(L"");
        if (m_mouseState != Pressed || !on)
            m_mouseState = on ? Hot : Normal;
        Repaint();
    } else if (name == L"additem") {
        return AddItem(fields);
    } else if (name == L"delitem") {
        return DelItem(fields);
    } else if (name == L"mouselbtn") {
        // A release toggles the popup only after a press on this control; a release with no press
        // before it only repaints.
        if (arg == L"down") {
            m_mouseState = Pressed;
        } else if (m_mouseState == Pressed) {
            m_mouseState = Hot;
            ShowPopup(!m_popupOpen);
        }
        Repaint();
    } else if (name == L"select") {
        Select(arg);
    } else if (name == L"cursel") {
        const QXCIComboListItem* item = CurrentItem();
        if (item && arg == L"value")
            return item->value;
        if (item && arg == L"disp")
            return item->disp;
    }
    return QXString(L"");
}

QXString QXCIComboBox::AddItem(const QXStringArray& fields) {
    // At least a value, a display text and a group are needed. For example, "id`My`Box`work" gives
    // the value "id", the display text "My`Box" and the group "work".
    if (fields.GetCount() < 3)
        return QXString(L"false");
    // Value first, group last; a display text that holds back-quotes keeps them.
    QXCIComboListItem item;
    item.value = fields[0];
    item.disp = JoinFields(fields, 1, fields.GetCount() - 1);
    QXString group = GroupOf(fields[fields.GetCount() - 1]);
    auto it = m_groups.find(group);
    if (it == m_groups.end()) {
        // A new group is appended to m_groupNames, so the popup lists groups in the order they
        // were first used.
        it = m_groups.emplace(group, QXArray<QXCIComboListItem>()).first;
        m_groupNames.Add(group);
    }
    // nItem is the item's position at the moment it is added.
    item.nItem = static_cast<int>(it->second.size());
    it->second.Add(item);
    Repaint();
    return QXString(L"true");
}

QXString QXCIComboBox::DelItem(const QXStringArray& fields) {
    if (fields.GetCount() < 2)
        return QXString(L"false");
    // The group is everything after the value, rejoined, so a group name holding back-quotes still
    // matches; only the first item with the given value is removed.
    QXString group = GroupOf(JoinFields(fields, 1, fields.GetCount()));
    auto it = m_groups.find(group);
    if (it == m_groups.end())
        return QXString(L"false");
    auto& items = it->second;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].value != fields[0])
            continue;
        items.erase(items.begin() + static_cast<long>(i));
        // The selection stays on the same item, or on none when that item went away.
        if (m_curGroup == group && m_curIndex >= 0) {
            if (static_cast<size_t>(m_curIndex) == i)
                m_curIndex = -1;
            else if (static_cast<size_t>(m_curIndex) > i)
                --m_curIndex;
        }
        Repaint();
        return QXString(L"true");
    }
    return QXString(L"false");
}

void QXCIComboBox::Select(const QXString& arg) {
    // An empty argument clears the selection.
    if (arg.IsEmpty()) {
        m_curIndex = -1;
        Repaint();
        return;
    }
    QXStringArray fields;
    fields.Split(arg, L"`");
    if (fields.GetCount() < 2)
        return;
    // The last field is the index, and the fields before it, rejoined, name the group: "work`2"
    // selects the third item of "work". An unknown group or an out-of-range index leaves the
    // selection as it is.
    QXString group = GroupOf(JoinFields(fields, 0, fields.GetCount() - 1));
    long index = DecimalValue(fields[fields.GetCount() - 1]);
    auto it = m_groups.find(group);
    if (it == m_groups.end() || index < 0 || static_cast<size_t>(index) >= it->second.size())
        return;
    m_curGroup = group;
    m_curIndex = static_cast<int>(index);
    Repaint();
}

// A grouped box writes a "groups" array in which each group carries its own "list"; an ungrouped
// box writes a single "items" array. selgrp is the current group's position in m_groupNames, or -1
// when it is not there, and selidx is the current index.
std::string QXCIComboBox::BuildPopupDocument() const {
    rapidjson::Document doc;
    doc.SetObject();
    auto& alloc = doc.GetAllocator();
    // The UTF-8 bytes are copied into the document's allocator, so each value lives as long as the
    // document does.
    auto text = [&alloc](const QXString& s) {
        const char* utf8 = s.ToUTF8();
        return rapidjson::Value(utf8, static_cast<rapidjson::SizeType>(s.UTF8Length()), alloc);
    };
    auto itemList = [&](const QXString& group) {
        rapidjson::Value list(rapidjson::kArrayType);
        auto it = m_groups.find(group);
        if (it == m_groups.end())
            return list;
        for (size_t i = 0; i < it->second.size(); ++i) {
            const QXCIComboListItem& item = it->second[i];
            rapidjson::Value obj(rapidjson::kObjectType);
            obj.AddMember("disp", text(item.disp), alloc);
            obj.AddMember("value", text(item.value), alloc);
            obj.AddMember("type", "item", alloc);
            obj.AddMember("select", group == m_curGroup && static_cast<int>(i) == m_curIndex,
                          alloc);
            list.PushBack(obj, alloc);
        }
        return list;
    };
    int selgrp = -1;
    if (m_grouped) {
        rapidjson::Value groups(rapidjson::kArrayType);
        for (size_t g = 0; g < m_groupNames.GetCount(); ++g) {
            const QXString& name = m_groupNames[g];
            if (name == m_curGroup)
                selgrp = static_cast<int>(g);
            rapidjson::Value obj(rapidjson::kObjectType);
            obj.AddMember("disp", text(name), alloc);
            obj.AddMember("value", text(name), alloc);
            obj.AddMember("type", "group", alloc);
            // A group is marked selected only when it is the current group and one of its items is
            // selected.
            obj.AddMember("select", name == m_curGroup && m_curIndex >= 0, alloc);
            obj.AddMember("list", itemList(name), alloc);
            groups.PushBack(obj, alloc);
        }
        doc.AddMember("groups", groups, alloc);
    } else {
        selgrp = 0;
        doc.AddMember("items", itemList(QXString(kDefaultGroup)), alloc);
    }
    rapidjson::Pointer("/selgrp").Set(doc, selgrp);
    rapidjson::Pointer("/selidx").Set(doc, m_curIndex);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void QXCIComboBox::ShowPopup(bool show) {
    if (!m_host)
        return;
    // The popup window is created on first use and then kept; hiding it leaves the window in place
    // for the next show.
    if (!m_popup)
        m_popup = new CQXComboPopWnd(m_host, this);
    QXLogDebug(L"doShowSubDirLst [%s]", show ? L"true" : L"false");
    if (!show) {
        m_popup->HidePopup();
        m_popupOpen = false;
        return;
    }
    m_popupOpen = true;
    // The popup is placed just below the control, in global coordinates, and is given the
    // control's width and height.
    QPoint below = m_host->mapToGlobal(QPoint(0, m_host->height()));
    m_popup->Show(BuildPopupDocument(), below, m_host->width(), m_host->height());
}

void QXCIComboBox::OnComboPopupAnswer(const std::string& answer) {
    rapidjson::Document doc;
    doc.Parse(answer.c_str(), answer.size());
    // The answer must be an object holding integer "selgrp" and "selidx". A parse failure or an
    // out-of-range pair leaves the selection unchanged; in every case the popup is hidden and
    // marked closed.
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("selgrp") ||
        !doc["selgrp"].IsInt() || !doc.HasMember("selidx") || !doc["selidx"].IsInt()) {
        QXLogDebug(L"Group Return Json Read Failed");
    } else {
        int selgrp = doc["selgrp"].GetInt();
        int selidx = doc["selidx"].GetInt();
        QXString group;
        // An ungrouped box ignores selgrp, since all of its items live in the default group.
        if (!m_grouped)
            group = kDefaultGroup;
        else if (selgrp >= 0 && static_cast<size_t>(selgrp) < m_groupNames.GetCount())
            group = m_groupNames[static_cast<size_t>(selgrp)];
        auto it = m_groups.find(group);
        if (it != m_groups.end() && selidx >= 0 &&
            static_cast<size_t>(selidx) < it->second.size()) {
            m_curGroup = group;
            m_curIndex = selidx;
        }
    }
    if (m_popup && m_popup->isVisible())
        m_popup->HidePopup();
    m_popupOpen = false;
    Repaint();
}

void QXCIComboBox::OnComboPopupClosed() {
    // Nothing happens if the popup was never created; otherwise, closing without an answer also
    // drops any pressed or hot look.
    if (!m_popup)
        return;
    m_popupOpen = false;
    m_mouseState = Normal;
    Repaint();
}

void QXCIComboBox::Paint(QPainter& dc, const QRect& rect) {
    QXResMngr* res = QXResMngr::GetInstance();
    // A press or an open popup draws the down colours, and both also count as hot for the border.
    bool down = m_mouseState == Pressed || m_popupOpen;
    bool hot = down || m_mouseState == Hot;
    int backKey = down ? QXCLR_COMBO_DOWN_BACK : hot ? QXCLR_COMBO_HOT_BACK : QXCLR_COMBO_BACK;
    dc.fillRect(rect, res->GetQColor(backKey));
    dc.setPen(res->GetQColor(hot ? QXCLR_COMBO_HOT_BORDER : QXCLR_COMBO_BORDER));
    dc.setBrush(Qt::NoBrush);
    dc.drawRect(rect.adjusted(0, 0, -1, -1));

    // The text ends left of the arrow image, with a 4 px margin on the right and a 6 px gap before
    // the arrow; without the image it runs to 4 px from the right edge.
    int right = rect.right() - 4;
    if (const QPixmap* arrow = res->GetImage(L"DirDown.png")) {
        QSize size = arrow->deviceIndependentSize().toSize();
        right -= size.width();
        dc.drawPixmap(right, rect.top() + (rect.height() - size.height()) / 2, *arrow);
        right -= 6;
    }
    const QXCIComboListItem* item = CurrentItem();
    if (!item)
        return;
    QRect textRect(rect.left() + 6, rect.top(), right - rect.left() - 6, rect.height());
    // The group stands at the right in a quieter colour, so the name reads first.
    if (m_grouped && !m_curGroup.IsEmpty()) {
        QString group = ToQ(m_curGroup);
        int groupWidth = dc.fontMetrics().horizontalAdvance(group);
        // The group name is drawn only when it is narrower than a third of the text area, and the
        // item text then ends 8 px before it. For a 300 px area and a 90 px group, 90 < 100, so
        // the group is drawn and the item text gets 202 px.
        if (groupWidth < textRect.width() / 3) {
            dc.setPen(res->GetQColor(QXCLR_COMBOLIST_GROUP_TEXT));
            dc.drawText(textRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, group);
            textRect.setRight(textRect.right() - groupWidth - 8);
        }
    }
    dc.setPen(res->GetQColor(QXCLR_COMBO_TEXT));
    // The display text is cut with an ellipsis to fit, and qMax keeps the width from going
    // negative when the arrow and margins leave no room.
    QString shown =
        dc.fontMetrics().elidedText(ToQ(item->disp), Qt::ElideRight, qMax(0, textRect.width()));
    dc.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
