/*
 * Wraps QtKeychain jobs that read, write and remove per-session secrets under the entry keys
 * "<sessionKey>/password" and "<sessionKey>/passphrase". Each request becomes an Op. Run either
 * answers it later as unavailable or hands it to Start, which launches the job and a timeout;
 * whichever of the job's finished signal and the timer comes first settles the Op, and the second
 * is ignored. m_waiting counts started Ops not yet settled and drives the idle signal that Flush
 * waits on, while m_pending counts jobs still running. After any Unavailable answer, later
 * requests get that answer without a job.
 */
#include "QXSecretStore.h"

#include "QXLogMng.h"
#include "QXQtText.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

const wchar_t* const QXSecretStore::kService = L"QXSFTP";

// tied records that a receiver was given, so a null receiver later means the receiver was
// destroyed, not that none was passed.
struct QXSecretStore::Op {
    Callback done;
    QPointer<QObject> receiver;
    bool tied = false;
    bool settled = false;
    bool started = false; // a keyring job runs for it
};

QXSecretStore* QXSecretStore::Instance() {
    // Held in a QPointer, so if the application object deletes the store, the next call creates a
    // new one.
    static QPointer<QXSecretStore> instance;
    if (!instance)
        instance = new QXSecretStore(QCoreApplication::instance());
    return instance;
}

QXSecretStore::QXSecretStore(QObject* parent) : QObject(parent) {}

// For example, session key "abc" and Passphrase give "abc/passphrase".
QString QXSecretStore::EntryKey(const QXString& sessionKey, Kind kind) {
    return QXToQString(sessionKey) +
           (kind == Passphrase ? QStringLiteral("/passphrase") : QStringLiteral("/password"));
}

std::shared_ptr<QXSecretStore::Op> QXSecretStore::MakeOp(QObject* receiver, Callback done) {
    auto op = std::make_shared<Op>();
    op->done = std::move(done);
    op->receiver = receiver;
    op->tied = receiver != nullptr;
    return op;
}

void QXSecretStore::Settle(const std::shared_ptr<Op>& op, const Result& result) {
    // The first answer wins. A job finishing after its timeout, or a timeout after its job, is
    // dropped here.
    if (op->settled)
        return;
    op->settled = true;
    // Only Ops that started a job were counted in m_waiting, and idle is emitted when the last of
    // them settles.
    if (op->started && --m_waiting == 0)
        emit idle();
    if (result.outcome == Unavailable) {
        // Logged only on the first unavailable answer. The latest error is kept for the answers
        // Run gives without a job.
        if (!m_unavailable)
            QXLogDebug(L"Keyring unavailable: %s", result.error);
        m_unavailable = true;
        m_lastError = result.error;
    } else {
        m_answered = true;
    }
    // The state updates above happen even when the callback is skipped because the receiver was
    // destroyed.
    if (op->tied && !op->receiver)
        return;
    if (op->done)
        op->done(result);
}

void QXSecretStore::AnswerLater(const std::shared_ptr<Op>& op, const Result& result) {
    QPointer<QXSecretStore> self(this);
    // Queued, so done never runs inside the Read, Write or Remove call, just as on the job path.
    // The self guard covers a store destroyed in the meantime.
    QMetaObject::invokeMethod(
        this,
        [self, op, result]() {
            if (self)
                self->Settle(op, result);
        },
        Qt::QueuedConnection);
}

void QXSecretStore::Start(const std::shared_ptr<Op>& op, QObject* jobObject) {
    auto* job = static_cast<QKeychain::Job*>(jobObject);
    // The job deletes itself after it finishes.
    job->setAutoDelete(true);
    ++m_pending;
    ++m_waiting;
    op->started = true;
    QPointer<QXSecretStore> self(this);
    const bool reading = qobject_cast<QKeychain::ReadPasswordJob*>(job) != nullptr;
    const bool removing = qobject_cast<QKeychain::DeletePasswordJob*>(job) != nullptr;
    // No context object: a job given up on still lowers the count when it ends.
    QObject::connect(
        job, &QKeychain::Job::finished, [self, op, reading, removing](QKeychain::Job* j) {
            if (!self)
                return;
            // m_pending drops only when the job itself ends, even if the timeout settled the Op
            // earlier.
            --self->m_pending;
            Result r;
            switch (j->error()) {
            case QKeychain::NoError:
                r.outcome = Done;
                if (reading)
                    r.secret =
                        QXFromQString(static_cast<QKeychain::ReadPasswordJob*>(j)->textData());
                break;
            case QKeychain::EntryNotFound:
                // Removing an entry that does not exist counts as done; reading one gives
                // NotFound.
                r.outcome = removing ? Done : NotFound;
                break;
            default:
                r.outcome = Unavailable;
                r.error = QXFromQString(j->errorString());
                break;
            }
            self->Settle(op, r);
        });
    // The store is the timer's context, so the timer is dropped if the store is gone. Its Result
    // keeps the default outcome and carries the elapsed-time message.
    QTimer::singleShot(m_timeoutMs, this, [self, op]() {
        if (!self || op->settled)
            return;
        Result r;
        r.error = QXFormat(L"no answer within %d ms", self->m_timeoutMs);
        self->Settle(op, r);
    });
    // Started after both connections are made, so the finished signal cannot be missed.
    job->start();
}

void QXSecretStore::Run(const QXString& sessionKey, Kind kind, QObject* receiver, Callback done,
                        const std::function<QObject*(const QString& service)>& makeJob) {
    auto op = MakeOp(receiver, std::move(done));
    // Once the keyring has answered Unavailable, no further job is created for any request.
    if (m_unavailable) {
        AnswerLater(op, Result{Unavailable, L"", m_lastError});
        return;
    }
    // makeJob builds the job for the request type, while the entry key and the Op handling are
    // shared.
    auto* job = static_cast<QKeychain::Job*>(makeJob(QXToQString(kService)));
    job->setKey(EntryKey(sessionKey, kind));
    Start(op, job);
}

void QXSecretStore::Read(const QXString& sessionKey, Kind kind, QObject* receiver, Callback done) {
    Run(sessionKey, kind, receiver, std::move(done),
        [](const QString& service) { return new QKeychain::ReadPasswordJob(service); });
}

void QXSecretStore::Write(const QXString& sessionKey, Kind kind, const QXString& secret,
                          QObject* receiver, Callback done) {
    Run(sessionKey, kind, receiver, std::move(done), [secret](const QString& service) {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setTextData(QXToQString(secret));
        return job;
    });
}

void QXSecretStore::Remove(const QXString& sessionKey, Kind kind, QObject* receiver,
                           Callback done) {
    Run(sessionKey, kind, receiver, std::move(done),
        [](const QString& service) { return new QKeychain::DeletePasswordJob(service); });
}

bool QXSecretStore::Flush(int ms) {
    // With nothing waiting, Flush returns at once without running an event loop.
    if (m_waiting == 0)
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(this, &QXSecretStore::idle, &loop, &QEventLoop::quit);
    deadline.start(ms);
    // A nested event loop: queued callbacks and other events are delivered while waiting. It ends
    // on idle or when the deadline passes.
    loop.exec();
    // False when the deadline passed with answers still outstanding.
    return m_waiting == 0;
}
