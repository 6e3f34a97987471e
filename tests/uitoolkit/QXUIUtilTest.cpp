/*
 * Tests the UI helper functions and the message-box prompt under a test GUI application. Helpers
 * that would open dialogs or programs are run through scripted pickers, prompts and openers,
 * installed with QXSetFolderPicker, QXSetPrompt and QXSetWebOpener, that record what they were
 * asked. Each test sets them back to nullptr at the end. Real message boxes are answered by
 * BoxAnswerer, which polls on a timer for a visible box and clicks a chosen button. The Open and
 * OpenChoice tests check that the non-blocking form gives exactly one answer, whether its box is
 * clicked, rejected or destroyed together with its parent.
 */
#include "QXGuiTestApp.h"
#include "QXMessageBoxPrompt.h"
#include "QXUIUtilFunc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Converting to std::string lets gtest print readable text when a comparison fails.
std::string Text(const QXString& s) {
    return s.ToStdUTF8();
}

TEST(CQXUIUtilFunc, BrowseFolderUsesThePickerAndReportsCancel) {
    QXGuiTestApp();
    QXScriptedFolderPicker picker;
    QXSetFolderPicker(&picker);
    // Queued answers are used in order, and an empty answer stands for cancel.
    picker.QueueAnswer(L"/home/user/projects");
    picker.QueueAnswer(L""); // cancel

    QXString result(L"unchanged");
    EXPECT_TRUE(CQXUIUtilFunc::BrowseFolder(result, nullptr, L"/home/user"));
    EXPECT_EQ(Text(result), "/home/user/projects");
    // A cancel returns false and sets the result to empty rather than leaving it unchanged. A null
    // start folder is passed to the picker as an empty string.
    EXPECT_FALSE(CQXUIUtilFunc::BrowseFolder(result, nullptr, nullptr));
    EXPECT_EQ(Text(result), "");
    ASSERT_EQ(picker.Starts().size(), 2u);
    EXPECT_EQ(Text(picker.Starts()[0]), "/home/user");
    EXPECT_EQ(Text(picker.Starts()[1]), "");
    EXPECT_EQ(Text(picker.Titles()[0]), "Select Folder.");
    QXSetFolderPicker(nullptr);
}

class CountingObject : public QObject {
public:
    int events = 0;
    // Counts QEvent::User events and accepts them; every other event goes to QObject.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            ++events;
            return true;
        }
        return QObject::event(e);
    }
};

TEST(CQXUIUtilFunc, PumpMessagesDeliversWaitingEvents) {
    QXGuiTestApp();
    CountingObject target;
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    // With an argument of 0 nothing is delivered. With 1 both waiting events are delivered, so the
    // argument is not a count of events.
    CQXUIUtilFunc::PumpMessages(0);
    EXPECT_EQ(target.events, 0);
    CQXUIUtilFunc::PumpMessages(1);
    EXPECT_EQ(target.events, 2);
}

TEST(CQXUIUtilFunc, IsRectOnMonitor) {
    QXGuiTestApp();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QRect work = screen->availableGeometry();
    // Right and bottom are one past the last pixel: a work area at (0,0) sized 1920 x 1040 gives r
    // = 1920 and b = 1040. A rectangle reaching exactly r is on the monitor; r + 1 is not.
    int l = work.left(), t = work.top(), r = l + work.width(), b = t + work.height();
    struct Case {
        int left, top, right, bottom;
        bool on;
    };
    const Case cases[] = {
        {l, t, r, b, true}, // the whole work area
        {l + 10, t + 10, l + 200, t + 100, true},
        {l + 10, t + 10, r + 1, t + 100, false}, // one pixel past the right
        {l - 1, t, l + 100, t + 100, false},
        {l + 10, t + 10, l + 100, b + 50, false},
        {-30000, -30000, -29000, -29000, false}, // far away: nearest screen, still outside
    };
    for (const Case& c : cases)
        EXPECT_EQ(CQXUIUtilFunc::IsRectOnMonitor(c.left, c.top, c.right, c.bottom), c.on)
            << c.left << "," << c.top << "," << c.right << "," << c.bottom;
}

TEST(CQXUIUtilFunc, OpenRegisteredBrowserTellsWhatWentWrong) {
    QXGuiTestApp();
    QXScriptedPrompt prompt;
    QXSetPrompt(&prompt);
    QXRecordingWebOpener opener;
    QXSetWebOpener(&opener);

    // On success the page goes to the default browser and no message is shown.
    EXPECT_TRUE(CQXUIUtilFunc::OpenRegisteredBrowser(L"https://example.org/manual"));
    ASSERT_EQ(opener.Pages().size(), 1u);
    EXPECT_EQ(Text(opener.Pages()[0]), "https://example.org/manual");
    EXPECT_EQ(Text(opener.Programs()[0]), Text(opener.GetDefaultBrowser()));
    EXPECT_TRUE(prompt.Messages().empty());

    // A failed launch returns false and shows one message; the page is still recorded as
    // attempted.
    opener.SetLaunchResult(false);
    EXPECT_FALSE(CQXUIUtilFunc::OpenRegisteredBrowser(L"https://example.org/blog"));
    ASSERT_EQ(prompt.Messages().size(), 1u);
    EXPECT_EQ(Text(prompt.Messages()[0].text), "\".html\" Failed to run the registered program.");

    // With no browser registered a different message appears, and the page count stays at 2
    // because nothing is launched.
    opener.SetBrowser(L"");
    EXPECT_FALSE(CQXUIUtilFunc::OpenRegisteredBrowser(L"https://example.org/donate"));
    ASSERT_EQ(prompt.Messages().size(), 2u);
    EXPECT_EQ(Text(prompt.Messages()[1].text), "No registered programs found.");
    EXPECT_EQ(opener.Pages().size(), 2u) << "nothing is started without a program";

    // An address that was never configured opens nothing.
    opener.SetBrowser(L"/usr/bin/test-browser");
    opener.SetLaunchResult(true);
    // An empty address opens nothing, but a third message is still shown.
    EXPECT_FALSE(CQXUIUtilFunc::OpenRegisteredBrowser(L""));
    EXPECT_EQ(opener.Pages().size(), 2u);
    EXPECT_EQ(prompt.Messages().size(), 3u);

    QXSetWebOpener(nullptr);
    QXSetPrompt(nullptr);
}

// Answers the next message box: records its text and presses the button.
struct BoxAnswerer {
    QString text;
    QString title;
    QTimer timer;
    QElapsedTimer clock;
    // Polls every 5 ms from construction onward, so it must be created before the blocking call;
    // the timer fires inside the box's own event loop.
    explicit BoxAnswerer(QMessageBox::StandardButton press) {
        clock.start();
        QObject::connect(&timer, &QTimer::timeout, [this, press] {
            // Looks at the active modal widget first and then at any visible top-level message
            // box.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                        box = b;
            }
            if (box) {
                text = box->text();
                title = box->windowTitle();
                // The timer stops before the click, so one answerer answers only one box.
                timer.stop();
                if (QAbstractButton* button = box->button(press))
                    button->click();
                else
                    box->reject();
            } else if (clock.elapsed() > 10000) {
                timer.stop(); // no box came: the test fails on the empty text
            }
        });
        timer.start(5);
    }
};

TEST(QXMessageBoxPrompt, ShowsTextAndReturnsTheAnswer) {
    QXGuiTestApp();
    QXMessageBoxPrompt prompt;
    {
        BoxAnswerer yes(QMessageBox::Yes);
        EXPECT_TRUE(prompt.AskYesNo(L"Delete the session?", L"Delete"));
        EXPECT_EQ(yes.text, QStringLiteral("Delete the session?"));
        EXPECT_EQ(yes.title, QStringLiteral("Delete"));
    }
    {
        BoxAnswerer no(QMessageBox::No);
        // An empty title is replaced by the default title.
        EXPECT_FALSE(prompt.AskYesNo(L"Overwrite?", L""));
        EXPECT_EQ(no.title, QStringLiteral("QXSFTP"));
    }
    {
        BoxAnswerer ok(QMessageBox::Ok);
        prompt.ShowWarning(L"Session Aready Opend!!", L"QXSFTP");
        EXPECT_EQ(ok.text, QStringLiteral("Session Aready Opend!!"));
    }
    {
        BoxAnswerer ok(QMessageBox::Ok);
        prompt.ShowInfo(L"Saved.", L"QXSFTP");
        EXPECT_EQ(ok.text, QStringLiteral("Saved."));
    }
}

// A box opened without a nested loop belongs to the window in front; when that
// window closes first, the asker still gets one answer, the safe one.
TEST(QXMessageBoxPrompt, OpenAnswersOnceAlsoWhenItsWindowTakesTheBoxAway) {
    QXGuiTestApp();
    QXMessageBoxPrompt prompt;
    // A shown, active window in front, so the box is created as its child and findChild can reach
    // it.
    auto* front = new QWidget;
    front->show();
    QApplication::setActiveWindow(front);
    ASSERT_EQ(QApplication::activeWindow(), front);

    std::vector<bool> answers;
    // Open returns at once without a nested loop, and the callback runs later.
    prompt.Open(IQXPrompt::YesNo, L"Replace it?", L"", [&](bool yes) { answers.push_back(yes); });
    auto* box = front->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    // Deleting the parent destroys the unanswered box, which must produce exactly one answer,
    // false.
    delete front; // the box goes with its window, never clicked
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);

    answers.clear();
    // The front window is gone now, so the box is searched for among the top-level widgets.
    prompt.Open(IQXPrompt::YesNo, L"Replace it?", L"", [&](bool yes) { answers.push_back(yes); });
    QMessageBox* clicked = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            clicked = b;
    ASSERT_NE(clicked, nullptr);
    // QPointer becomes null when the box is deleted, which ends the wait loop.
    QPointer<QMessageBox> gone(clicked);
    clicked->button(QMessageBox::Yes)->click();
    QElapsedTimer waited; // closed and deleted: no second answer
    waited.start();
    // The box is removed through deferred deletion, so posted deletions are flushed and events
    // processed until it is gone or 5 s pass.
    while (!gone.isNull() && waited.elapsed() < 5000) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(gone.isNull());
    // The click answered true, and deleting the box afterwards added no second answer.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]);
}

// A choice box: the button clicked is the answer; Escape and a box taken away
// unanswered give the last (safe) one, once.
TEST(QXMessageBoxPrompt, OpenChoiceAnswersTheClickedButtonOrTheLast) {
    QXGuiTestApp();
    QXMessageBoxPrompt prompt;
    auto* front = new QWidget;
    front->show();
    QApplication::setActiveWindow(front);
    ASSERT_EQ(QApplication::activeWindow(), front);
    // The last button, index 2, is the answer given when the box is closed without a click.
    const std::vector<QXString> buttons = {L"Trust and remember", L"Connect once", L"Cancel"};
    std::vector<int> answers;
    auto openBox = [&]() -> QMessageBox* {
        QApplication::setActiveWindow(front); // a closed box may have taken the focus along
        prompt.OpenChoice(L"Trust it?", L"", buttons, [&](int i) { answers.push_back(i); });
        return front->findChild<QMessageBox*>();
    };

    QMessageBox* box = openBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Trust it?"));
    ASSERT_EQ(box->buttons().size(), 3);
    QPointer<QMessageBox> gone(box);
    // The button is found by its text; "Connect once" has index 1.
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Connect once"))
            b->click();
    QElapsedTimer waited;
    waited.start();
    while (!gone.isNull() && waited.elapsed() < 5000) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(answers, std::vector<int>{1});

    answers.clear();
    box = openBox();
    ASSERT_NE(box, nullptr);
    // A rejection answers 2 at once, before any events are processed.
    box->reject(); // Escape
    EXPECT_EQ(answers, std::vector<int>{2});
    // The rejected box is deleted here so that the next findChild returns the new box and not this
    // one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    answers.clear();
    box = openBox();
    ASSERT_NE(box, nullptr);
    // Destroying the unclicked box with its window gives 2, once.
    delete front; // the box goes with its window, never clicked
    EXPECT_EQ(answers, std::vector<int>{2});
}

} // namespace
