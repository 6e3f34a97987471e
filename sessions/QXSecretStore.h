#pragma once
// QXSecretStore: the desktop's keyring (the Secret Service, through QtKeychain),
// where saved passwords and key passphrases are kept instead of session.ini. Every
// entry belongs to a session key, which never changes (a renamed session keeps its
// entries), and to a kind: the service is "QXSFTP", the entry's key
// "<session key>/password" or "<session key>/passphrase".
//
// Every operation is asynchronous and answers once through its callback, on the
// UI thread, never inside the call. A keyring that does not answer within the
// time-out, or that fails (no session bus, no Secret Service, a locked keyring the
// user did not open), counts as unavailable for the rest of the run: later calls
// answer Unavailable at once instead of waiting again, and the callers keep the
// password in session.ini as before.
// UI thread only.

#include "QXString.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QXSecretStore : public QObject {
    Q_OBJECT
public:
    enum Kind { Password, Passphrase };
    enum Outcome {
        Done,       // read, written or removed
        NotFound,   // the keyring answered and holds no such entry (reads only)
        Unavailable // no keyring, an error, or no answer in time
    };
    struct Result {
        Outcome outcome = Unavailable;
        QXString secret = L""; // a read's secret
        QXString error = L"";  // why it was unavailable, for the log
    };
    using Callback = std::function<void(const Result&)>;

    static const wchar_t* const kService; // "QXSFTP"
    static const int kDefaultTimeoutMs = 15000;

    // The process-wide store (made on first use, owned by the application object).
    static QXSecretStore* Instance();

    explicit QXSecretStore(QObject* parent = nullptr);

    // `receiver` (optional) ties the answer to an object: gone, the answer is dropped.
    void Read(const QXString& sessionKey, Kind kind, QObject* receiver, Callback done);
    void Write(const QXString& sessionKey, Kind kind, const QXString& secret, QObject* receiver,
               Callback done);
    // Removing an entry that is not there is Done.
    void Remove(const QXString& sessionKey, Kind kind, QObject* receiver, Callback done);

    // A failure or time-out was seen: the keyring is not asked again this run.
    bool IsUnavailable() const { return m_unavailable; }
    // The keyring answered at least once.
    bool HasAnswered() const { return m_answered; }
    void SetTimeout(int ms) { m_timeoutMs = ms; }
    // Forgets an earlier failure (the keyring may have been started since).
    void Reset() { m_unavailable = false; }
    // Keyring jobs started and not finished, including those given up after the
    // time-out (they still end when the service answers).
    int Pending() const { return m_pending; }

    // Runs the event loop until every operation has its answer (or the time-out
    // given up on it), at most `ms`: the program ends only after what it handed
    // the keyring is kept. True when none is left waiting.
    bool Flush(int ms);

    static QString EntryKey(const QXString& sessionKey, Kind kind);

signals:
    // The last operation under way got its answer.
    void idle();

private:
    struct Op;
    void Start(const std::shared_ptr<Op>& op, QObject* job);
    void Settle(const std::shared_ptr<Op>& op, const Result& result);
    void AnswerLater(const std::shared_ptr<Op>& op, const Result& result);
    std::shared_ptr<Op> MakeOp(QObject* receiver, Callback done);
    // Answers Unavailable after a failure, else starts the job `makeJob` makes.
    void Run(const QXString& sessionKey, Kind kind, QObject* receiver, Callback done,
             const std::function<QObject*(const QString& service)>& makeJob);

    bool m_unavailable = false;
    bool m_answered = false;
    int m_timeoutMs = kDefaultTimeoutMs;
    int m_pending = 0;
    int m_waiting = 0; // started and not answered yet
    QXString m_lastError = L"";
};
