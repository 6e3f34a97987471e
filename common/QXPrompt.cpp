/*
 * Keeps the process-wide prompt in an atomic pointer and gives IQXPrompt default Open and
 * OpenChoice forms that answer before returning.
 */
#include "QXPrompt.h"

#include <atomic>

static std::atomic<IQXPrompt*> g_prompt{nullptr};

IQXPrompt* QXGetPrompt() {
    return g_prompt.load();
}
void QXSetPrompt(IQXPrompt* prompt) {
    g_prompt.store(prompt);
}

void IQXPrompt::Open(Kind kind, const QXString& text, const QXString& title,
                     std::function<void(bool)> answered) {
    // Starts as true so the OK of Info, Warning and Error reports true; only YesNo replaces it
    // with the user's answer.
    bool answer = true;
    switch (kind) {
    case Info:
        ShowInfo(text, title);
        break;
    case Warning:
        ShowWarning(text, title);
        break;
    case Error:
        ShowError(text, title);
        break;
    case YesNo:
        answer = AskYesNo(text, title);
        break;
    }
    if (answered)
        answered(answer);
}

void IQXPrompt::OpenChoice(const QXString& text, const QXString& title,
                           const std::vector<QXString>& buttons, std::function<void(int)> chosen) {
    (void)text;
    (void)title;
    // Answers the last, safe button without showing anything; an empty button list gives -1.
    if (chosen)
        chosen(static_cast<int>(buttons.size()) - 1);
}
