#pragma once
// The desktop side of the platform helpers: folder picker, message pump, monitor
// test, and web pages opened in the desktop's registered handler.
// The folder picker and the web page opener sit behind small interfaces with a
// process-wide current implementation (like the prompt), so tests install the
// scripted ones below and never block on a dialog or open a browser.
// UI thread only.

#include "QXString.h"

#include <QRect>

#include <deque>
#include <vector>

class QWidget;

class IQXFolderPicker {
public:
    virtual ~IQXFolderPicker() = default;
    // true with the chosen folder; false when the user cancelled.
    virtual bool PickFolder(QXString& result, QWidget* owner, const QXString& title,
                            const QXString& startFolder) = 0;
};

// The desktop's folder dialog (folders only).
class QXFileDialogFolderPicker : public IQXFolderPicker {
public:
    bool PickFolder(QXString& result, QWidget* owner, const QXString& title,
                    const QXString& startFolder) override;
};

// Answers from a queue (cancel when it is empty) and records each start folder.
class QXScriptedFolderPicker : public IQXFolderPicker {
public:
    bool PickFolder(QXString& result, QWidget*, const QXString& title,
                    const QXString& startFolder) override {
        m_titles.push_back(title);
        m_starts.push_back(startFolder);
        if (m_answers.empty())
            return false;
        QXString answer = m_answers.front();
        m_answers.pop_front();
        if (answer.IsEmpty())
            return false;
        result = answer;
        return true;
    }
    // An empty answer cancels.
    void QueueAnswer(const QXString& folder) { m_answers.push_back(folder); }
    const std::vector<QXString>& Starts() const { return m_starts; }
    const std::vector<QXString>& Titles() const { return m_titles; }

private:
    std::deque<QXString> m_answers;
    std::vector<QXString> m_starts;
    std::vector<QXString> m_titles;
};

class IQXWebOpener {
public:
    virtual ~IQXWebOpener() = default;
    // The program registered for ".html" pages; "" when there is none.
    virtual QXString GetDefaultBrowser() = 0;
    // Starts that program on the page without waiting; false when it did not start.
    virtual bool Launch(const QXString& program, const QXString& page) = 0;
};

// The desktop's registered handler: xdg-open on Linux (the system's URL handler
// elsewhere).
class QXDesktopWebOpener : public IQXWebOpener {
public:
    QXString GetDefaultBrowser() override;
    bool Launch(const QXString& program, const QXString& page) override;
};

// Opens nothing: records the pages and answers as set.
class QXRecordingWebOpener : public IQXWebOpener {
public:
    QXString GetDefaultBrowser() override { return m_browser; }
    bool Launch(const QXString& program, const QXString& page) override {
        m_launched.push_back(program);
        m_pages.push_back(page);
        return m_launchResult;
    }
    void SetBrowser(const QXString& program) { m_browser = program; }
    void SetLaunchResult(bool ok) { m_launchResult = ok; }
    const std::vector<QXString>& Pages() const { return m_pages; }
    const std::vector<QXString>& Programs() const { return m_launched; }

private:
    QXString m_browser = QXString(L"/usr/bin/test-browser");
    bool m_launchResult = true;
    std::vector<QXString> m_pages;
    std::vector<QXString> m_launched;
};

// The process-wide implementations; the desktop ones until something is set.
IQXFolderPicker* QXGetFolderPicker();
void QXSetFolderPicker(IQXFolderPicker* picker);
IQXWebOpener* QXGetWebOpener();
void QXSetWebOpener(IQXWebOpener* opener);

class CQXUIUtilFunc {
public:
    // The folder picker titled "Select Folder.", opening at `startFolder` when
    // given. OK: result := the folder, true. Cancel: result := "", false.
    static bool BrowseFolder(QXString& result, QWidget* owner, const wchar_t* startFolder);
    // `passes` times: handle every event waiting for this thread, then sleep 1 ms.
    static void PumpMessages(int passes);
    // Whether the rectangle (right and bottom exclusive) lies inside the work area
    // of the screen nearest to its top-left corner; false without screens.
    static bool IsRectOnMonitor(int left, int top, int right, int bottom);
    // The rectangle made to fit the work area of the screen nearest to its top-left
    // corner: shrunk where it is larger, moved where it sticks out. Unchanged
    // without screens.
    static QRect FitToScreen(const QRect& rect);
    // The program registered for ".html" pages; "" when there is none.
    static QXString GetDefaultBrowser();
    // Opens a page in that program. Failures are told through the prompt:
    // "No registered programs found." or "\".html\" Failed to run the registered
    // program."; an empty address opens nothing and says so.
    static bool OpenRegisteredBrowser(const QXString& page);
};
