#pragma once
// QXSFTPTransferLinks: the extra SSH connections of one session that carry its long
// work (transfers, remote copies, recursive deletes and listings), so that browsing
// on the session's own connection never waits behind a transfer. Each is a
// QXSFTPSession made as a transfer connection (its own socket, lock and link watch; no
// workers, no receiver); the session's workers run items on them.
//
// A worker that takes an item asks for a connection: an idle open one, else a new
// one while there are fewer than the limit (so one transfer opens one connection, a
// batch up to the limit; none is opened before the first). A new connection uses the
// address of the session's Connect and logs in as the session's successful Login did
// (the same method, with the password, passphrase or answers typed for it, kept in
// memory only and never logged; nothing is asked again), and is accepted only with the
// host key the session's connection got. A server that asks a transfer connection other
// questions than it asked at the session's login (a one-time code) fails it, and the
// transfers share the connections there are, at worst the session's own. When it cannot be opened
// the worker shares a connection there is (an open transfer connection, at worst the session's own)
// and no new one is tried for a while. A connection whose link broke leaves the set once its items
// have ended, and the next item gets a new one. A lost connection may mean that the
// server went away: after one was closed, a round trip on the session's connection
// tells before its item ends; after one stalled, the next item makes that round trip
// before it goes on (a server that went away then fails it as the session's
// connection does, instead of a new connection being tried). When the session's own
// link breaks, every transfer connection breaks with the same failure.
//
// Only a few connections are opened at a time (kMaxOpeningConnections: a server drops
// connections past its count of unauthenticated ones); a worker that would open one
// more waits until one of them is done.
//
// Acquire and Release run on the session's workers; SetTarget on the thread that
// connects; SetCredentials on the worker that logged in; Break on any thread; Stop and
// Shutdown on the session's teardown (Shutdown after the workers are joined).

#include "QXSFTPAuth.h"
#include "QXString.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QXSFTPSession;

class QXSFTPTransferLinks {
public:
    // `browsing` is the session that owns this set; `limit` the most connections.
    QXSFTPTransferLinks(QXSFTPSession& browsing, int limit, int stallMs);
    virtual ~QXSFTPTransferLinks();
    QXSFTPTransferLinks(const QXSFTPTransferLinks&) = delete;
    QXSFTPTransferLinks& operator=(const QXSFTPTransferLinks&) = delete;

    void SetTarget(const QXString& host, int port);
    void SetCredentials(const QXString& userID, const QXSFTPAuthMemory& auth);

    // The connection for one item (opening one may take a while); never null. Give
    // it back with Release when the item is done.
    QXSFTPSession* Acquire();
    void Release(QXSFTPSession* conn);

    // Marks every transfer connection broken with the session's failure `code`.
    void Break(int code);
    // Makes every wait on a transfer connection give up; no connection opens after it.
    void Stop();
    // Releases every connection, running `meanwhile` (the session's own release) at
    // the same time; forgets the secrets of the login.
    void Shutdown(const std::function<void()>& meanwhile);

private:
    struct Link {
        std::unique_ptr<QXSFTPSession> conn;
        int users = 0;     // workers running an item on it
        bool open = false; // false while its first user opens it
    };
    using Conns = std::vector<std::unique_ptr<QXSFTPSession>>;

    // Under the lock: how many links are being opened; whether an open, good one is idle.
    int OpeningLocked() const;
    bool IdleLocked() const;
    // Under the lock: an open link whose link is good, with the fewest users; null
    // when there is none.
    Link* LeastUsedLocked();
    // Under the lock: moves the links nobody uses and whose link broke to `out`.
    void TakeBrokenLocked(Conns& out);
    Link* FindLocked(const QXSFTPSession* conn);
    bool Open(QXSFTPSession& conn);
    // Shuts the connections down (in parallel, and alongside `meanwhile`) and deletes
    // them.
    static void ShutDownAll(Conns& conns, const std::function<void()>& meanwhile = nullptr);

    QXSFTPSession& m_browsing;
    const int m_limit;
    const int m_stallMs;
    std::mutex m_mutex;
    std::condition_variable m_openDone; // a link's open ended; stopping; broken
    std::vector<Link> m_links;
    QXString m_host;
    int m_port = 0;
    QXString m_userID;
    QXSFTPAuthMemory m_auth;
    bool m_haveCredentials = false;
    bool m_stopping = false;
    int m_breakCode = 0;
    bool m_lostOne = false; // a connection stalled: check the session's link before going on
    int m_opened = 0;       // connections made so far, for their names in the log
    std::chrono::steady_clock::time_point m_noOpenBefore{};
};
