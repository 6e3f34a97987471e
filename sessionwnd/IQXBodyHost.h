#pragma once
// IQXBodyHost: what the session window's body (CBodyWnd) needs of the window that
// holds it: the panes' requests and value queries, the session's remote operations
// and the window's boxes. Implemented by CSessionFrame. UI thread only.

#include "QXString.h"

#include <functional>

class QXQuestionQueue;
class QXRemoteOps;

class IQXBodyHost {
public:
    // "FrameName", "clipboard".
    virtual QXString QueryValue(const QXString& key) = 0;
    // "upload", "download", "downloadto" and "delfolder" requests; json may be null.
    virtual void HandleRequest(const QXString& command, const QXString& subCommand,
                               const char* json) = 0;
    virtual QXRemoteOps* GetRemoteOps() = 0;
    // Boxes in the window's queue; `answered` may never be called (window closed).
    virtual void Tell(const QXString& text) = 0;
    virtual void Ask(const QXString& text, std::function<void(bool)> answered) = 0;
    // The window's one queue of boxes, for the panes' own questions and messages.
    virtual QXQuestionQueue* GetQuestions() const = 0;

protected:
    ~IQXBodyHost() = default;
};
