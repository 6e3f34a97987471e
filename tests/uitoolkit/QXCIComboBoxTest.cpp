/*
 * Drives the combo box through its text command interface and through simulated mouse and keyboard
 * input, checking replies, group bookkeeping, the JSON document built for the popup, and the
 * pixels of the closed box. The command cases build a bare QXCIComboBox and talk to it through the
 * fixture's Cmd helper. The interactive cases build a LauncherLike window, so the hosted control
 * is laid out, shown and exposed before input is sent. The whole suite relies on SetUpTestSuite
 * having created the shared application and loaded the colour table first.
 */
#include "QXCIComboBox.h"
#include "QXComplexInput.h"
#include "QXGuiTestApp.h"
#include "QXResMngr.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Converts a control reply to UTF-8 so gtest can compare it with narrow literals and print it on
// failure.
std::string Text(const QXString& s) {
    return s.ToStdUTF8();
}

class ComboTest : public ::testing::Test {
protected:
    // Runs once before the suite: the application must exist before any widget is built, and the
    // colour table is loaded so painting can resolve colours such as QXCLR_COMBO_BACK.
    static void SetUpTestSuite() {
        QXGuiTestApp();
        QXResMngr::GetInstance()->LoadColorTable(QXResMngr::GetColorTablePath());
    }
    // Sends one command with a trailing 0 and returns the reply text; the expectations below treat
    // an empty reply as the result of select and of asking for an absent selection.
    QXString Cmd(QXCIComboBox& combo, const wchar_t* name, const wchar_t* arg) {
        return combo.Command(name, arg, 0);
    }
};

TEST_F(ComboTest, ItemCommands) {
    QXCIComboBox combo(true);
    struct Case {
        const wchar_t* command;
        const wchar_t* arg;
        const char* result;
    };
    // Arguments are backquote-separated, and additem needs value, display text and group, so the
    // two-field and empty adds are refused. Rows depend on order, because each sees the state left
    // by the rows above it. For example, Servers`1 picks sfw_3 because sfw_2 went to Home;
    // deleting sfw_1 later keeps sfw_3 selected although its index in Servers drops from 1 to 0.
    const Case cases[] = {
        {L"additem", L"sfw_1`Web server`Servers", "true"},
        {L"additem", L"sfw_2`NAS`Home", "true"},
        {L"additem", L"sfw_3`Backup box`Servers", "true"},
        {L"additem", L"sfw_4`Laptop`Default", "true"},
        {L"additem", L"sfw_5`Two fields", "false"},
        {L"additem", L"", "false"},
        {L"cursel", L"value", ""}, // nothing selected yet
        {L"select", L"Servers`1", ""},
        {L"cursel", L"value", "sfw_3"},
        {L"cursel", L"disp", "Backup box"},
        {L"cursel", L"other", ""},
        {L"select", L"Servers`2", ""}, // past the end: unchanged
        {L"select", L"Nowhere`0", ""},
        {L"select", L"Servers", ""},
        {L"cursel", L"value", "sfw_3"},
        {L"delitem", L"sfw_1`Servers", "true"}, // before the current item
        {L"cursel", L"value", "sfw_3"},
        {L"delitem", L"sfw_1`Servers", "false"},
        {L"delitem", L"sfw_2`Servers", "false"}, // wrong group
        {L"delitem", L"sfw_2", "false"},
        {L"delitem", L"sfw_3`Servers", "true"}, // the current item
        {L"cursel", L"value", ""},
        {L"select", L"Home`0", ""},
        {L"cursel", L"disp", "NAS"},
        {L"select", L"", ""}, // selects nothing
        {L"cursel", L"disp", ""},
        {L"nosuchcommand", L"x", ""},
    };
    // The failure message names the command and argument, since the table rows have no other
    // label.
    for (const Case& c : cases)
        EXPECT_EQ(Text(Cmd(combo, c.command, c.arg)), c.result)
            << Text(QXString(c.command)) << " " << Text(QXString(c.arg));
    // Groups in the order first used; the emptied group keeps its place.
    ASSERT_EQ(combo.GetGroupNames().GetCount(), 3u);
    // Servers was emptied by the deletes yet stays first; the GetItems check below confirms it
    // holds no items.
    EXPECT_EQ(Text(combo.GetGroupNames()[0]), "Servers");
    EXPECT_EQ(Text(combo.GetGroupNames()[1]), "Home");
    EXPECT_EQ(Text(combo.GetGroupNames()[2]), "Default");
    EXPECT_TRUE(combo.GetItems(L"Servers").empty());
}

TEST_F(ComboTest, UngroupedControlKeepsEverythingInItems) {
    // With grouping off, the group argument is ignored: both items land in one group named items,
    // and select and delitem match by index or value whatever group is given.
    QXCIComboBox combo(false);
    EXPECT_EQ(Text(Cmd(combo, L"additem", L"k1`First`Servers")), "true");
    EXPECT_EQ(Text(Cmd(combo, L"additem", L"k2`Second`Home")), "true");
    ASSERT_EQ(combo.GetGroupNames().GetCount(), 1u);
    EXPECT_EQ(Text(combo.GetGroupNames()[0]), "items");
    // Index 1 is k2, the second add, because both items share the single group.
    Cmd(combo, L"select", L"whatever`1");
    EXPECT_EQ(Text(Cmd(combo, L"cursel", L"value")), "k2");
    EXPECT_EQ(Text(Cmd(combo, L"delitem", L"k1`Elsewhere")), "true");
    EXPECT_EQ(Text(Cmd(combo, L"cursel", L"value")), "k2");

    // After k1 is deleted, the popup document lists one item, and the selection index follows k2
    // down to 0.
    rapidjson::Document doc;
    doc.Parse(combo.BuildPopupDocument().c_str());
    ASSERT_TRUE(doc.IsObject());
    ASSERT_TRUE(doc["items"].IsArray());
    EXPECT_EQ(doc["items"].Size(), 1u);
    EXPECT_EQ(doc["selidx"].GetInt(), 0);
}

TEST_F(ComboTest, BackQuoteInDisplayTextStaysInTheName) {
    QXCIComboBox combo(true);
    // Only the first and last backquotes split the fields, so the middle one stays in the display
    // text.
    EXPECT_EQ(Text(Cmd(combo, L"additem", L"k1`a`b`Group")), "true");
    Cmd(combo, L"select", L"Group`0");
    EXPECT_EQ(Text(Cmd(combo, L"cursel", L"disp")), "a`b");
}

TEST_F(ComboTest, PopupDocumentListsGroupsAndSelection) {
    QXCIComboBox combo(true);
    Cmd(combo, L"additem", L"k1`Alpha`Servers");
    Cmd(combo, L"additem", L"k2`Beta`Default");
    Cmd(combo, L"additem", L"k3`Gamma`Default");
    // Selects Gamma, the second item of Default; Default is group 1 because Servers was used
    // first, which the selgrp and selidx checks expect.
    Cmd(combo, L"select", L"Default`1");
    rapidjson::Document doc;
    doc.Parse(combo.BuildPopupDocument().c_str());
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_EQ(doc["selgrp"].GetInt(), 1);
    EXPECT_EQ(doc["selidx"].GetInt(), 1);
    // Each group entry carries disp, type and select plus its own list of items, each with value,
    // disp, type and select.
    const auto& groups = doc["groups"];
    ASSERT_EQ(groups.Size(), 2u);
    EXPECT_STREQ(groups[0]["disp"].GetString(), "Servers");
    EXPECT_STREQ(groups[0]["type"].GetString(), "group");
    EXPECT_FALSE(groups[0]["select"].GetBool());
    EXPECT_TRUE(groups[1]["select"].GetBool());
    const auto& list = groups[1]["list"];
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_STREQ(list[1]["value"].GetString(), "k3");
    EXPECT_STREQ(list[1]["disp"].GetString(), "Gamma");
    EXPECT_STREQ(list[1]["type"].GetString(), "item");
    EXPECT_TRUE(list[1]["select"].GetBool());
    EXPECT_FALSE(list[0]["select"].GetBool());
}

// A launcher-like window around the hosted combo box.
struct LauncherLike {
    QWidget window;
    QXComplexInput* host;
    // Stays false if the window was not exposed within the wait; the mouse test asserts on it
    // before sending input.
    bool exposed = false;
    explicit LauncherLike(bool grouped = true) {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(new QPushButton(QStringLiteral("New Session")));
        layout->addWidget(new QLabel(QStringLiteral("Used Session")));
        host = new QXComplexInput(&window, grouped);
        // The minimum width leaves room for text and arrow, which the paint test looks for near
        // the right edge.
        host->setMinimumWidth(260);
        layout->addWidget(host, 1);
        layout->addWidget(new QPushButton(QStringLiteral("Open Session")));
        window.setWindowTitle(QStringLiteral("QXSFTP.Windows.Client"));
        window.move(40, 40);
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window);
    }
    // Reaches the inner control to inspect what the command interface does not report, such as
    // mouse state and the popup.
    QXCIComboBox* combo() { return static_cast<QXCIComboBox*>(host->GetInput()); }
    // Leaves Database selected, since Servers`1 is the second Servers item; the mouse test checks
    // this first.
    void Fill() {
        host->Command(L"additem", L"sfw_a`Web server (prod)`Servers");
        host->Command(L"additem", L"sfw_b`Database`Servers");
        host->Command(L"additem", L"sfw_c`Build machine`Servers");
        host->Command(L"additem", L"sfw_d`Home NAS`Default");
        host->Command(L"additem", L"sfw_e`Raspberry Pi`Default");
        host->Command(L"select", L"Servers`1");
    }
};

// Clicks the centre of a row using the content's own row geometry, so the test does not depend on
// row height.
void ClickRow(CQXComboPopWnd* popup, int row) {
    CQXComboPopupContent* content = popup->GetContent();
    QTest::mouseClick(content, Qt::LeftButton, {}, content->RowRect(row).center());
}

TEST_F(ComboTest, MouseOpensPopupAndAClickSelects) {
    LauncherLike ui;
    ASSERT_TRUE(ui.exposed);
    ui.Fill();
    QXCIComboBox* combo = ui.combo();
    EXPECT_EQ(Text(ui.host->Command(L"cursel", L"disp")), "Database");

    // Two moves: the test tool drops a move to where the pointer already is.
    QTest::mouseMove(ui.host, QPoint(30, 12));
    QTest::mouseMove(ui.host, QPoint(20, 10));
    // Hovering alone makes the box Hot; the press moves it to Pressed, and the popup opens on
    // release.
    EXPECT_EQ(combo->GetMouseState(), QXCIComboBox::Hot);
    QTest::mousePress(ui.host, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(combo->GetMouseState(), QXCIComboBox::Pressed);
    QTest::mouseRelease(ui.host, Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(combo->IsPopupOpen());
    CQXComboPopWnd* popup = combo->GetPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    // The popup drops down with its top at the host's bottom edge in screen coordinates and is at
    // least as wide as the host.
    EXPECT_EQ(popup->geometry().top(), ui.host->mapToGlobal(QPoint(0, ui.host->height())).y());
    EXPECT_GE(popup->width(), ui.host->width());

    // Rows: Servers header, 3 items, Default header, 2 items.
    const auto& rows = popup->GetContent()->GetRows();
    // Two headers plus five items; row 2 is Database, the item Fill selected.
    ASSERT_EQ(rows.size(), 7);
    EXPECT_TRUE(rows[0].header);
    EXPECT_TRUE(rows[2].select);
    EXPECT_TRUE(rows[4].header);
    EXPECT_EQ(rows[6].disp, QStringLiteral("Raspberry Pi"));

    // "focus" "false" while the list is open changes nothing.
    ui.host->Command(L"focus", L"false");
    EXPECT_TRUE(combo->IsPopupOpen());

    // A click on a header chooses nothing; a click on an item chooses it.
    ClickRow(popup, 4);
    // Row 4 is the Default header.
    EXPECT_TRUE(popup->isVisible());
    ClickRow(popup, 6);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(combo->IsPopupOpen());
    // Row 6 is Raspberry Pi with value sfw_e, and the current group follows it to Default.
    EXPECT_EQ(Text(ui.host->Command(L"cursel", L"value")), "sfw_e");
    EXPECT_EQ(Text(combo->GetCurrentGroup()), "Default");

    // A click on the box while the list is open closes it, and only closes it.
    QTest::mouseMove(ui.host, QPoint(24, 12));
    // This click opens the list again; the next click on the box only closes it, leaving sfw_e
    // chosen.
    QTest::mouseClick(ui.host, Qt::LeftButton, {}, QPoint(24, 12));
    ASSERT_TRUE(combo->IsPopupOpen());
    QTest::mouseClick(ui.host, Qt::LeftButton, {}, QPoint(24, 12));
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(combo->IsPopupOpen());
    EXPECT_EQ(Text(ui.host->Command(L"cursel", L"value")), "sfw_e");
}

TEST_F(ComboTest, KeyboardOpensChoosesAndCloses) {
    LauncherLike ui;
    ui.Fill();
    QXCIComboBox* combo = ui.combo();
    // The host needs focus for Space to open the list; from then on the keys are sent to the popup
    // itself.
    ui.host->setFocus();
    QTest::keyClick(ui.host, Qt::Key_Space);
    ASSERT_TRUE(combo->IsPopupOpen());
    CQXComboPopWnd* popup = combo->GetPopup();
    QTest::keyClick(popup, Qt::Key_Down); // Build machine
    QTest::keyClick(popup, Qt::Key_Down); // past the header: Home NAS
    // Return chooses the highlighted row, Home NAS with value sfw_d, and closes the list.
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_FALSE(combo->IsPopupOpen());
    EXPECT_EQ(Text(ui.host->Command(L"cursel", L"value")), "sfw_d");

    QTest::keyClick(ui.host, Qt::Key_Space);
    ASSERT_TRUE(combo->IsPopupOpen());
    // Escape closes without choosing and returns the box to the Normal mouse state.
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_FALSE(combo->IsPopupOpen());
    EXPECT_EQ(combo->GetMouseState(), QXCIComboBox::Normal);
    EXPECT_EQ(Text(ui.host->Command(L"cursel", L"value")), "sfw_d");
}

// Pixels of the closed box: the shipped arrow image and the current text are drawn.
TEST_F(ComboTest, PaintsTextAndArrow) {
    LauncherLike ui;
    // The box is grabbed before and after Fill at the same size, so the left halves can be
    // compared pixel by pixel.
    QImage empty = ui.host->grab().toImage();
    ui.Fill();
    QImage filled = ui.host->grab().toImage();
    ASSERT_EQ(empty.size(), filled.size());
    int changed = 0;
    for (int y = 0; y < filled.height(); ++y)
        for (int x = 0; x < filled.width() / 2; ++x)
            changed += empty.pixel(x, y) != filled.pixel(x, y);
    // More than 20 changed pixels in the left half show that the selected text was drawn.
    EXPECT_GT(changed, 20) << "the selected name is drawn";
    QColor back = QXResMngr::GetInstance()->GetQColor(QXCLR_COMBO_BACK);
    // Near the top at mid-width only background shows, which gives the reference colour for the
    // arrow scan.
    EXPECT_EQ(QColor(filled.pixel(filled.width() / 2, 2)), back);
    // The arrow (DirDown.png) sits near the right edge.
    bool arrow = false;
    // Scans the middle row over the 18 pixels that end 2 pixels from the right edge; any pixel
    // unlike the background counts as the arrow.
    for (int x = filled.width() - 20; x < filled.width() - 2 && !arrow; ++x)
        arrow = QColor(filled.pixel(x, filled.height() / 2)) != back;
    EXPECT_TRUE(arrow);
}

// Saves the launcher-like window with its list open, for a person to look at.
TEST_F(ComboTest, Screenshot) {
    // The case is skipped unless the variable names an output folder, which is created if missing.
    const char* dir = std::getenv("QXSFTP_SCREENSHOT_DIR");
    if (!dir || !*dir)
        GTEST_SKIP() << "QXSFTP_SCREENSHOT_DIR is not set";
    QDir().mkpath(QString::fromUtf8(dir));
    LauncherLike ui;
    ui.Fill();
    QXCIComboBox* combo = ui.combo();
    QTest::mouseMove(ui.host, QPoint(20, 10));
    QTest::mousePress(ui.host, Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseRelease(ui.host, Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(combo->IsPopupOpen());
    CQXComboPopWnd* popup = combo->GetPopup();
    // Moves the pointer over row 5, Home NAS, before the capture.
    QTest::mouseMove(popup->GetContent(), popup->GetContent()->RowRect(5).center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));

    QRect windowRect = ui.window.frameGeometry();
    QRect popupRect = popup->geometry();
    // The popup geometry is in screen coordinates, so the canvas covers the union of both frames
    // plus a 10-pixel border, and each grab is painted at its offset from the canvas corner.
    QRect all = windowRect.united(popupRect).adjusted(-10, -10, 10, 10);
    QImage shot(all.size(), QImage::Format_RGB32);
    shot.fill(QColor(90, 100, 112));
    {
        // The painter is scoped so it ends before the image is saved.
        QPainter p(&shot);
        p.drawPixmap(ui.window.geometry().topLeft() - all.topLeft(), ui.window.grab());
        p.drawPixmap(popupRect.topLeft() - all.topLeft(), popup->grab());
    }
    QString path = QDir(QString::fromUtf8(dir)).filePath(QStringLiteral("combo_popup_open.png"));
    EXPECT_TRUE(shot.save(path));
    // Hiding the popup allows a second capture of the window with the list closed.
    popup->HidePopup();
    QString closed = QDir(QString::fromUtf8(dir)).filePath(QStringLiteral("combo_closed.png"));
    EXPECT_TRUE(ui.window.grab().save(closed));
}

} // namespace
