#pragma once
// Buffer sizes, data in flight and time limits of the SFTP engine, in one place so
// that they can be measured and tuned.

#include <cstddef>

namespace qxsftp {

// Upload: bytes read from the local file per block, and the most handed to one
// libssh2_sftp_write call (libssh2 keeps that much in flight on the channel).
constexpr size_t kUploadBlockSize = 1024000;
constexpr size_t kUploadWritePieceSize = 256000;
// Download: the most asked of one libssh2_sftp_read call (read-ahead in flight).
constexpr size_t kDownloadBlockSize = 256000;
// Remote copy: bytes per read and write.
constexpr size_t kRemoteCopyBlockSize = 30000;
// Directory entry name and long-entry buffers.
constexpr size_t kReadDirNameSize = 1024;
constexpr size_t kReadDirLongEntrySize = 1024;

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
