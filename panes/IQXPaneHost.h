#pragma once
// IQXPaneHost: what a pane sees of the window that holds it (the session window's
// body): routing of commands to the other pane or to the frame, the panes' current
// paths and the frame's values. Implemented by CBodyWnd. UI thread only.

#include "QXPrompt.h"
#include "QXString.h"

#include <functional>

class QXRemoteOps;

class IQXPaneHost {
public:
    enum Target { TargetLocal = 0, TargetRemote = 1, TargetFrame = 2 };

    // json may be null.
    virtual void RouteCommand(int target, const QXString& command, const QXString& subCommand,
                              const char* json) = 0;
    virtual QXString GetPanePath(int target) = 0;
    virtual QXString QueryFrameValue(const QXString& key) = 0;
    // The session's remote operations (answered later); null without a session.
    virtual QXRemoteOps* GetRemoteOps() { return nullptr; }
    // A box for what an answer brought, opened in turn with the window's other boxes
    // and never inside an event handler; `answered` may be called after the call
    // returned, and not at all when the window closed meanwhile.
    virtual void Tell(const QXString& text) {
        if (IQXPrompt* prompt = QXGetPrompt())
            prompt->ShowInfo(text, L"QXSFTP");
    }
    virtual void Ask(const QXString& text, std::function<void(bool)> answered) {
        IQXPrompt* prompt = QXGetPrompt();
        bool yes = prompt && prompt->AskYesNo(text, L"QXSFTP");
        if (answered)
            answered(yes);
    }

protected:
    ~IQXPaneHost() = default;
};
