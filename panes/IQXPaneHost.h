#pragma once
// IQXPaneHost: what a pane sees of the window that holds it (the session window's
// body): routing of commands to the other pane or to the frame, the panes' current
// paths and the frame's values. Implemented by CBodyWnd. UI thread only.

#include "QXString.h"

class IQXPaneHost {
public:
    enum Target { TargetLocal = 0, TargetRemote = 1, TargetFrame = 2 };

    // json may be null.
    virtual void RouteCommand(int target, const QXString& command, const QXString& subCommand,
                              const char* json) = 0;
    virtual QXString GetPanePath(int target) = 0;
    virtual QXString QueryFrameValue(const QXString& key) = 0;

protected:
    ~IQXPaneHost() = default;
};
