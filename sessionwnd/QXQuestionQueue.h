#pragma once
// QXQuestionQueue: the boxes a session window opens for what the engine reports
// (connection failed, wrong password, login dialog, listing errors, failed
// operations), one at a time, in the order they were raised. A box is opened from
// the window's event loop, never inside the handler that raised it and never
// inside another box; an entry whose window or request is gone when its turn
// comes is dropped unopened, and an entry whose tag is already waiting or open is
// not queued twice (one failure, one question).
//
// An entry's opener may show its box asynchronously (answering later) or run a
// nested event loop (a blocking message box): the queue never touches itself after
// an opener returns, so the window may even be closed and deleted inside it.
// UI thread only.

#include "QXPrompt.h"
#include "QXString.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

class QXQuestionQueue : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void()>;
    // Opens a box and calls `done` once when it is closed.
    using Opener = std::function<void(Done done)>;
    // Asked just before the entry would open; false drops it.
    using StillWanted = std::function<bool()>;

    explicit QXQuestionQueue(QObject* parent = nullptr);

    // False when the tag is already waiting or open (the entry is dropped).
    bool Post(Opener open, StillWanted wanted = {}, const QString& tag = QString());
    // A message box of the prompt (IQXPrompt); `answered` gets Yes/No (true for OK).
    bool Tell(IQXPrompt::Kind kind, const QXString& text, StillWanted wanted = {},
              const QString& tag = QString());
    bool Ask(const QXString& text, std::function<void(bool)> answered, StillWanted wanted = {},
             const QString& tag = QString());
    // A question with its own buttons (IQXPrompt::OpenChoice, the last one the safe
    // answer); `answered` gets the button's index.
    bool Choose(const QXString& text, const std::vector<QXString>& buttons,
                std::function<void(int)> answered, StillWanted wanted = {},
                const QString& tag = QString());

    bool IsOpen() const { return m_open; }
    size_t Waiting() const { return m_entries.size(); }
    bool HasTag(const QString& tag) const;
    // Forgets every waiting entry; the answer of the open one is not delivered.
    void DropAll();

private:
    struct Entry {
        Opener open;
        StillWanted wanted;
        QString tag;
    };
    // Shows a prompt's box and hands its answer (an index) to `give`.
    using Show = std::function<void(IQXPrompt& prompt, std::function<void(int)> give)>;
    // Posts a box whose answer reaches `answered` unless the queue was dropped
    // meanwhile; `safe` is the answer when there is no prompt.
    bool PostAnswered(Show show, int safe, std::function<void(int)> answered, StillWanted wanted,
                      const QString& tag);
    void Schedule();
    void OpenNext();
    void Closed();

    std::deque<Entry> m_entries;
    bool m_open = false;
    bool m_scheduled = false;
    QString m_openTag;
    unsigned m_generation = 0; // bumped by DropAll: older answers are stale
};
