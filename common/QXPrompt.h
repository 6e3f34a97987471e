#pragma once
// IQXPrompt: the one way the program asks the user something in a message box
// (information, warning, error, yes/no). The application installs an implementation on
// message boxes; tests install QXScriptedPrompt, which records every message and
// answers from a script, so no test ever blocks on a modal box.
// Open is the form for code that must not wait inside an event handler: an
// implementation that can show a box without a nested event loop does so and
// answers later; the default shows the box with the blocking calls.
// Called on the UI thread only.

#include "QXString.h"

#include <deque>
#include <functional>
#include <vector>

class IQXPrompt {
public:
    enum Kind { Info, Warning, YesNo, Error };
    virtual ~IQXPrompt() = default;
    virtual void ShowInfo(const QXString& text, const QXString& title) = 0;
    virtual void ShowWarning(const QXString& text, const QXString& title) = 0;
    // Something failed; implementations without an error box warn instead.
    virtual void ShowError(const QXString& text, const QXString& title) {
        ShowWarning(text, title);
    }
    // true for Yes.
    virtual bool AskYesNo(const QXString& text, const QXString& title) = 0;
    // Shows a box of `kind`; `answered` is called once when it is closed (true for
    // Yes, and for the OK of an information or warning), possibly after Open returned.
    // A box that is destroyed unanswered (its window closed) never calls it.
    virtual void Open(Kind kind, const QXString& text, const QXString& title,
                      std::function<void(bool)> answered);
};

// The process-wide prompt; null until the application (or a test) sets one.
IQXPrompt* QXGetPrompt();
void QXSetPrompt(IQXPrompt* prompt);

// Records messages; answers yes/no questions from a queue (No when it is empty).
class QXScriptedPrompt : public IQXPrompt {
public:
    struct Message {
        Kind kind;
        QXString text;
        QXString title;
    };
    void ShowInfo(const QXString& text, const QXString& title) override {
        m_messages.push_back({Info, text, title});
    }
    void ShowWarning(const QXString& text, const QXString& title) override {
        m_messages.push_back({Warning, text, title});
    }
    void ShowError(const QXString& text, const QXString& title) override {
        m_messages.push_back({Error, text, title});
    }
    bool AskYesNo(const QXString& text, const QXString& title) override {
        m_messages.push_back({YesNo, text, title});
        if (m_answers.empty())
            return false;
        bool a = m_answers.front();
        m_answers.pop_front();
        return a;
    }
    void QueueAnswer(bool yes) { m_answers.push_back(yes); }
    const std::vector<Message>& Messages() const { return m_messages; }
    void Clear() {
        m_messages.clear();
        m_answers.clear();
    }

private:
    std::vector<Message> m_messages;
    std::deque<bool> m_answers;
};
