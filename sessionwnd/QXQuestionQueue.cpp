/*
 * Keeps at most one box open: waiting entries sit in a deque, and Schedule posts OpenNext to the
 * event loop through a zero timer. OpenNext pops entries, drops those whose StillWanted says
 * false, and runs the first one left with a one-shot done callback that leads to Closed, which
 * schedules the next. Tell, Ask and Choose wrap IQXPrompt boxes as openers. PostAnswered tags each
 * box with the current generation, so DropAll turns pending answers stale.
 */
#include "QXQuestionQueue.h"

#include "QXLogMng.h"
#include "QXQtText.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace {
// Window title of every box the queue shows.
const wchar_t* const kTitle = L"QXSFTP";
}

QXQuestionQueue::QXQuestionQueue(QObject* parent) : QObject(parent) {}

bool QXQuestionQueue::HasTag(const QString& tag) const {
    // An empty tag never matches, so untagged entries are always queued.
    if (tag.isEmpty())
        return false;
    // The open entry's tag counts too, so a question is not queued again while its box is showing.
    if (m_open && m_openTag == tag)
        return true;
    for (const Entry& e : m_entries)
        if (e.tag == tag)
            return true;
    return false;
}

bool QXQuestionQueue::Post(Opener open, StillWanted wanted, const QString& tag) {
    if (HasTag(tag)) {
        QXLogDebug(L"Question [%s] already waiting: not asked twice", QXFromQString(tag));
        return false;
    }
    m_entries.push_back(Entry{std::move(open), std::move(wanted), tag});
    Schedule();
    return true;
}

bool QXQuestionQueue::Tell(IQXPrompt::Kind kind, const QXString& text, StillWanted wanted,
                           const QString& tag) {
    return Post(
        [kind, text](Done done) {
            IQXPrompt* prompt = QXGetPrompt();
            if (!prompt) {
                done();
                return;
            }
            prompt->Open(kind, text, kTitle, [done](bool) { done(); });
        },
        std::move(wanted), tag);
}

bool QXQuestionQueue::PostAnswered(Show show, int safe, std::function<void(int)> answered,
                                   StillWanted wanted, const QString& tag) {
    QPointer<QXQuestionQueue> self(this);
    return Post(
        [self, show, safe, answered](Done done) {
            IQXPrompt* prompt = QXGetPrompt();
            // With no prompt, the safe answer is given at once: 0 (No) for Ask, and the last index
            // for Choose, for example 2 with three buttons.
            if (!prompt) {
                // Nobody to ask: the safe answer.
                if (answered)
                    answered(safe);
                done();
                return;
            }
            // The generation is taken when the box opens; a DropAll meanwhile withholds the
            // answer, yet done still runs so the queue moves on.
            unsigned generation = self->m_generation;
            show(*prompt, [self, generation, answered, done](int index) {
                bool deliver = self && self->m_generation == generation;
                // Closed first: the answer may raise the next question.
                done();
                // The window may have closed while the box was open.
                if (deliver && answered)
                    answered(index);
            });
        },
        std::move(wanted), tag);
}

bool QXQuestionQueue::Ask(const QXString& text, std::function<void(bool)> answered,
                          StillWanted wanted, const QString& tag) {
    return PostAnswered(
        [text](IQXPrompt& prompt, std::function<void(int)> give) {
            // The Yes/No result becomes index 1 or 0, which the Ask wrapper turns back into a
            // bool.
            prompt.Open(IQXPrompt::YesNo, text, kTitle, [give](bool yes) { give(yes ? 1 : 0); });
        },
        0,
        [answered](int yes) {
            if (answered)
                answered(yes != 0);
        },
        std::move(wanted), tag);
}

bool QXQuestionQueue::Choose(const QXString& text, const std::vector<QXString>& buttons,
                             std::function<void(int)> answered, StillWanted wanted,
                             const QString& tag) {
    return PostAnswered(
        [text, buttons](IQXPrompt& prompt, std::function<void(int)> give) {
            prompt.OpenChoice(text, kTitle, buttons, give);
        },
        static_cast<int>(buttons.size()) - 1, std::move(answered), std::move(wanted), tag);
}

void QXQuestionQueue::DropAll() {
    // The open box is not closed; its done still arrives and schedules whatever is queued after
    // this.
    m_entries.clear();
    ++m_generation;
}

void QXQuestionQueue::Schedule() {
    // A pending timer or an open box will reach OpenNext anyway, so at most one timer is queued.
    if (m_scheduled || m_open)
        return;
    m_scheduled = true;
    // From the event loop, not from whoever raised the question.
    QTimer::singleShot(0, this, [this]() { OpenNext(); });
}

void QXQuestionQueue::OpenNext() {
    m_scheduled = false;
    if (m_open)
        return;
    while (!m_entries.empty()) {
        Entry e = std::move(m_entries.front());
        m_entries.pop_front();
        if (e.wanted && !e.wanted()) {
            QXLogDebug(L"Question [%s] dropped: its request is gone", QXFromQString(e.tag));
            continue;
        }
        m_open = true;
        m_openTag = e.tag;
        QPointer<QXQuestionQueue> self(this);
        // The shared flag makes done act only once; a second call from the opener is ignored, and
        // a deleted queue is not touched.
        auto closed = std::make_shared<bool>(false);
        e.open([self, closed]() {
            if (*closed)
                return;
            *closed = true;
            if (self)
                self->Closed();
        });
        return; // `this` may be gone once the opener has returned
    }
}

void QXQuestionQueue::Closed() {
    // Clears the open state before scheduling, so the next entry can open from the event loop.
    m_open = false;
    m_openTag.clear();
    Schedule();
}
