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
    // A question with its own buttons, the last one the safe answer (Cancel); `chosen`
    // gets the index of the button pressed, once, possibly after OpenChoice returned
    // (the last index when the box goes away unanswered). The default answers the
    // last button without asking, for prompts that cannot show such a box.
    virtual void OpenChoice(const QXString& text, const QXString& title,
                            const std::vector<QXString>& buttons, std::function<void(int)> chosen);
};

// The process-wide prompt; null until the application (or a test) sets one.
IQXPrompt* QXGetPrompt();
void QXSetPrompt(IQXPrompt* prompt);

// Records messages; answers yes/no questions from a queue (No when it is empty),
// and choices from their own queue by button text (the last button when it is empty).
class QXScriptedPrompt : public IQXPrompt {
public:
    struct Message {
        Kind kind;
        QXString text;
        QXString title;
    };
    // A choice asked through OpenChoice, with its buttons.
    struct Choice {
        QXString text;
        std::vector<QXString> buttons;
    };
    void OpenChoice(const QXString& text, const QXString& title,
                    const std::vector<QXString>& buttons,
                    std::function<void(int)> chosen) override {
        (void)title;
        m_choices.push_back({text, buttons});
        int index = static_cast<int>(buttons.size()) - 1;
        if (!m_choiceAnswers.empty()) {
            for (size_t i = 0; i < buttons.size(); ++i)
                if (buttons[i] == m_choiceAnswers.front())
                    index = static_cast<int>(i);
            m_choiceAnswers.pop_front();
        }
        if (chosen)
            chosen(index);
    }
    void QueueChoice(const QXString& button) { m_choiceAnswers.push_back(button); }
    const std::vector<Choice>& Choices() const { return m_choices; }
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
        m_choices.clear();
        m_choiceAnswers.clear();
    }

private:
    std::vector<Message> m_messages;
    std::deque<bool> m_answers;
    std::vector<Choice> m_choices;
    std::deque<QXString> m_choiceAnswers;
};
