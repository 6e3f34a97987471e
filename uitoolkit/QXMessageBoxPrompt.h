#pragma once
// QXMessageBoxPrompt: the program's prompt (IQXPrompt) on message boxes, owned by
// the active window so they stay on top of it. The blocking calls run the box
// modally; Open shows it window-modal and answers when it closes, without a nested
// event loop. An empty title shows the program's name. UI thread only.

#include "QXPrompt.h"

class QXMessageBoxPrompt : public IQXPrompt {
public:
    void ShowInfo(const QXString& text, const QXString& title) override;
    void ShowWarning(const QXString& text, const QXString& title) override;
    void ShowError(const QXString& text, const QXString& title) override;
    bool AskYesNo(const QXString& text, const QXString& title) override;
    void Open(Kind kind, const QXString& text, const QXString& title,
              std::function<void(bool)> answered) override;
    // Window-modal, one push button per choice; Escape and closing choose the last.
    void OpenChoice(const QXString& text, const QXString& title,
                    const std::vector<QXString>& buttons, std::function<void(int)> chosen) override;
};
