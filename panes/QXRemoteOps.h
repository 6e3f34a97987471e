#pragma once
// QXRemoteOps: the remote file operations of one session window (path test, rename,
// delete file, make folder, make folders, copy a file on the server), asked without
// waiting. Each call queues
// the engine's work item and keeps what to do with its answer under the item's ID;
// the window hands every engine event of those commands to OnEvent, which answers
// the request it belongs to. An answer whose ID is not waited for (a request of a
// dropped connection, or answered already) changes nothing. Forget drops every
// waiting request (the connection is gone; the window says so once).
// UI thread only.

#include "QXContainers.h"
#include "QXEngineEvent.h"
#include "QXString.h"

#include <cstdint>
#include <functional>
#include <string>

class QXRemoteOps {
public:
    struct Result {
        bool ok = false;
        QXString code;      // the engine's error code on failure ("2" no such file, ...)
        QXString message;   // the engine's sentence, naming the path
        bool isDir = false; // path test: the path is a folder
    };
    using Answer = std::function<void(const Result&)>;
    // Bytes done of the total, while a copy runs.
    using Progress = std::function<void(uint64_t done, uint64_t total)>;

    explicit QXRemoteOps(const QXString& sessionKey) : m_sessionKey(sessionKey) {}
    void SetSessionKey(const QXString& key) { m_sessionKey = key; }

    // Each returns false when the engine refused at once (the answer then never
    // comes; the refusal arrives as a session event of the command).
    bool PathExists(const QXString& path, Answer answer);
    bool Rename(const QXString& oldPath, const QXString& newPath, Answer answer);
    bool DeleteFile(const QXString& path, Answer answer);
    bool MakeDir(const QXString& path, Answer answer);
    bool MakeDirs(const QXString& path, Answer answer);
    // Copies a file on the server; `progress` (optional) hears of it as it goes.
    // `itemID` (optional) gets the work item's ID, for a cancel.
    bool Copy(const QXString& source, const QXString& target, Answer answer, Progress progress = {},
              QXString* itemID = nullptr);

    // An engine event; true when it answered a waiting request.
    bool OnEvent(const QXEngineEvent& e);
    void Forget() {
        m_waiting.RemoveAll();
        m_progress.RemoveAll();
    }
    size_t Waiting() const { return m_waiting.GetCount(); }
    // What an engine failure says to the user: its sentence first, the code after it
    // for whoever reports the problem ("The server reported an error that could not
    // be read." without a sentence). oneLine joins them on one line.
    static QXString ErrorText(const QXString& code, const QXString& message, bool oneLine = false);
    // Commands whose events belong here.
    static bool IsOpsCommand(uint8_t command);

private:
    bool Track(const QXString& itemID, Answer answer);

    QXString m_sessionKey;
    QXMap<QXString, Answer> m_waiting;
    QXMap<QXString, Progress> m_progress;
};
