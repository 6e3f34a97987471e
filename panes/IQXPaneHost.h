#pragma once
// IQXPaneHost: what a pane sees of the window that holds it (the session window's
// body): routing of commands to the other pane or to the frame, the panes' current
// paths, the frame's values and the window's one queue of boxes. Implemented by
// CBodyWnd. UI thread only.

#include "QXPrompt.h"
#include "QXString.h"

#include <functional>

class QXRemoteOps;

// The requests panes route through their host (RouteCommand) and the frame values
// they ask for (QueryFrameValue).
namespace QXPaneRequest {
// To the frame; json: the selection request document; sub-command: the remote folder
// the files go into ("": the remote pane's).
inline constexpr const wchar_t* kUpload = L"upload";
// To the frame; sub-command "" (download now), kSetClipboard (keep it for the local
// pane's Paste) or kGetClipboard (run the kept one).
inline constexpr const wchar_t* kDownload = L"download";
inline constexpr const wchar_t* kSetClipboard = L"setclipboard";
inline constexpr const wchar_t* kGetClipboard = L"getclipboard";
// To the frame; json: a remote selection request; sub-command: the local folder the
// files go into (a drop on a folder row, a paste).
inline constexpr const wchar_t* kDownloadTo = L"downloadto";
// To the frame; sub-command: the remote folder, deleted with all it holds.
inline constexpr const wchar_t* kDeleteFolder = L"delfolder";
// To a pane: list the folder again / go to the start folder / show a listing (json).
inline constexpr const wchar_t* kRefresh = L"refresh";
inline constexpr const wchar_t* kInitPath = L"initpath";
inline constexpr const wchar_t* kShowListing = L"disppath";
// Frame values: "true" while a download request is kept; the session key.
inline constexpr const wchar_t* kClipboard = L"clipboard";
inline constexpr const wchar_t* kFrameName = L"FrameName";
} // namespace QXPaneRequest

class IQXPaneHost {
public:
    enum Target { TargetLocal = 0, TargetRemote = 1, TargetFrame = 2 };
    // Called once when a queued box has closed.
    using BoxDone = std::function<void()>;
    // Shows a box (without waiting for it) and calls `done` when it is closed.
    using BoxOpener = std::function<void(BoxDone done)>;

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
    // Any box of a pane (its questions, warnings and messages): queued with the
    // window's other boxes, opened one at a time from the window's event loop and
    // never inside another box; `wanted` is asked when its turn comes, and false (the
    // pane or its request is gone) drops it unopened. A host without a queue opens
    // it at once.
    virtual void QueueBox(BoxOpener open, std::function<bool()> wanted) { OpenNow(open, wanted); }
    // What a host without a queue does with a box.
    static void OpenNow(const BoxOpener& open, const std::function<bool()>& wanted) {
        if (!wanted || wanted())
            open([]() {});
    }

protected:
    ~IQXPaneHost() = default;
};
