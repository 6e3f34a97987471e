#pragma once
// IQXTransferHost: what the transfer side (the batch and the request expansion)
// needs of the session window that holds it: the remote folder maker of its
// session, its boxes, the window's own events for a queued request and an ended
// batch, and the question about a target that exists. Implemented by the session
// window; called on its thread only.

#include "QXOverwrite.h"
#include "QXString.h"

#include <functional>

class IQXTransferHost {
public:
    // ok, and on failure the engine's sentence (may be empty).
    using DirsMade = std::function<void(bool ok, const QXString& message)>;

    // Makes a remote folder and the missing ones above it; `made` is called later on
    // the window's thread, or never when the window drops the request. False when
    // the request was refused at once (`made` is then never called).
    virtual bool MakeRemoteDirs(const QXString& dir, DirsMade made) = 0;
    // A box in the window's queue: an information, or a warning.
    virtual void Tell(const QXString& text) = 0;
    virtual void Warn(const QXString& text) = 0;
    // A request's items are all queued: the window starts the batch (foreground)
    // or leaves the items queued.
    virtual void OnRequestQueued(bool upload, bool foreground) = 0;
    // The batch is over (run out or cancelled) and its queue emptied: the panes
    // written into reload.
    virtual void OnBatchEnded(bool uploaded, bool downloaded) = 0;
    // A target exists: `answered` gets what to do, later, on the window's thread (or
    // never when the window goes). A host that cannot ask keeps the existing file.
    using OverwriteAnswered = std::function<void(const QXOverwriteAnswer&)>;
    virtual void AskOverwrite(const QXOverwriteConflict& conflict, OverwriteAnswered answered) {
        (void)conflict;
        QXOverwriteAnswer skip;
        skip.action = QXOverwriteAction::Skip;
        answered(skip);
    }

protected:
    ~IQXTransferHost() = default;
};
