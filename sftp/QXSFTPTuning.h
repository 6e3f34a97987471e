#pragma once
// Buffer sizes, data in flight and time limits of the SFTP engine, in one place so
// that they can be measured and tuned.

#include <cstddef>
#include <cstdint>

namespace qxsftp {

// Upload: the most data written but not yet acknowledged by the server. libssh2
// sends all it is handed at once in pipelined write requests, so this is the data in
// flight; it has to cover the link's round trip (a 100 ms round trip at 20 MB/s
// needs 2 MB). The server's channel window (2 MiB for OpenSSH) caps it in any case.
constexpr size_t kUploadWindowSize = 2 * 1024 * 1024;
// Download: the most asked of one libssh2_sftp_read call. libssh2 keeps four times
// that in read requests in flight (at most 8 MiB), so large reads keep a long link
// busy; on a short link the same read-ahead only costs time (the replies pile up in
// libssh2), so a download starts with the small size and switches to the large one
// when its first read took longer than the round-trip limit. On loopback the read
// size matters little: 270 KB to 2 MB reads (also with the requests batched by
// TCP_CORK) moved a 1 GiB download's time and processor time only within the noise
// (±10%, 5-8 interleaved rounds), since the thread is bound by libssh2's decryption.
constexpr size_t kDownloadBlockSize = 2 * 1024 * 1024;
constexpr size_t kDownloadBlockSizeShortLink = 256 * 1024;
constexpr int kLongLinkRoundTripMs = 3;
// Uploads smaller than this are sent whole again rather than continued: looking for
// a part costs a round trip for every file, more than sending such a file again.
constexpr uint64_t kResumeMinUploadSize = 256 * 1024;
// Progress events of one transfer: at most one per interval, plus the last one.
constexpr int kProgressIntervalMs = 100;
// Remote copy: bytes per read and write.
constexpr size_t kRemoteCopyBlockSize = 30000;
// Directory entry name and long-entry buffers.
constexpr size_t kReadDirNameSize = 1024;
constexpr size_t kReadDirLongEntrySize = 1024;

// Workers of a session. One is kept for the quick requests the window waits for
// (a folder's listing, path test, rename, delete of a file, new folders), so that
// they never queue behind transfers; the others run the long work (transfers, remote
// copies, recursive deletes and listings) in parallel.
constexpr int kQuickWorkers = 1;
constexpr int kWorkWorkers = 4;

// Connections that carry a session's long work (env.ini [SFTP] TRANSFERCONNECTIONS):
// 1 runs everything on the session's one connection (its four workers share it); more
// opens up to that many extra connections as transfers need them, one per worker, so
// that files go up and down in parallel and browsing never waits behind them. Many
// small files over a long link cost round trips, not bandwidth: 8 connections moved
// 100 files of 4 KiB at a 100 ms round trip in about half the time 4 took (the
// benchmark, README); they are opened a few at a time (kMaxOpeningConnections).
constexpr int kTransferConnections = 8;
constexpr int kMaxTransferConnections = 16;
// Extra connections of one session being opened (not yet logged in) at a time. A
// server drops connections past its count of unauthenticated ones (OpenSSH's
// MaxStartups: from 10 by default), so a batch opens them a few at a time.
constexpr int kMaxOpeningConnections = 4;
// After an extra connection could not be opened, no new one is tried for this long;
// the transfers share the connections there are meanwhile.
constexpr int kTransferReopenDelayMs = 30000;

// One wait for the socket after EAGAIN.
constexpr int kSocketWaitMs = 5000;
// A call that has waited this long without the socket ever becoming ready gives up:
// the server has stopped answering, and the session is marked broken. env.ini
// [SFTP] STALLTIMEOUT (seconds) overrides it per connection.
constexpr int kStallTimeoutMs = 20000;
// Waits are cut into slices this long so that a cancelled item is noticed.
constexpr int kWaitSliceMs = 100;
// A cancelled item whose call is still blocked this long after the cancel (the
// server is silent) ends at once; its worker finishes the call quietly.
constexpr int kCancelGraceMs = 400;
// Idle connections: how often the link is checked, and the SSH keep-alive interval.
constexpr int kLinkCheckMs = 1000;
constexpr unsigned kKeepAliveIntervalS = 15;
// Process exit waits this long at most for connections still being released.
constexpr int kExitWaitMs = 3000;
// TCP connect to one address.
constexpr int kConnectTimeoutMs = 15000;
// The polite part of releasing a connection (SFTP shutdown, SSH disconnect message);
// past it the socket is shut down and the handles freed regardless.
constexpr int kReleaseTimeoutMs = 1000;

} // namespace qxsftp
