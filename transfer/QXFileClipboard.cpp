/*
 * Puts file selections on the application clipboard and reads them back, in two forms. Local files
 * go as a URL list plus a copied-files entry made of "copy" followed by one encoded URL per line;
 * reading prefers that entry, falls back to the URL list, and keeps only local files. A remote
 * selection is a single custom entry: the session key, a line feed, then the request, both in
 * UTF-8. The Make and Read functions work on QMimeData alone, and the clipboard wrappers connect
 * them to the application clipboard.
 */
#include "QXFileClipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

namespace {

// Copied-files format: the first line is "copy" or "cut", and each following line is one encoded
// URL.
const char* const kCopiedFiles = "x-special/gnome-copied-files";
// The session key, a line feed, then the selection request (UTF-8).
const char* const kRemoteFiles = "application/x-qxsftp-remote-selection";

const QMimeData* ClipboardMime() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData() : nullptr;
}

} // namespace

// Returns a new QMimeData that the caller owns, unless it passes it to the clipboard.
QMimeData* QXMakeFilesMime(const QXStringArray& paths) {
    QList<QUrl> urls;
    QByteArray copied("copy");
    for (const QXString& path : paths) {
        QUrl url = QUrl::fromLocalFile(QString::fromStdWString(path.Std()));
        urls.push_back(url);
        copied += '\n';
        copied += url.toEncoded();
    }
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    mime->setData(QString::fromLatin1(kCopiedFiles), copied);
    return mime;
}

// The paths array is cleared first, so it holds only this read's results. Returns true only when
// at least one local path was found.
bool QXReadFilesMime(const QMimeData* mime, QXStringArray& paths) {
    paths.RemoveAll();
    if (!mime)
        return false;
    QList<QUrl> urls;
    if (mime->hasFormat(QString::fromLatin1(kCopiedFiles))) {
        // "copy" or "cut" first, then one URL a line.
        const QList<QByteArray> lines = mime->data(QString::fromLatin1(kCopiedFiles)).split('\n');
        for (int i = 1; i < lines.size(); ++i)
            if (!lines[i].trimmed().isEmpty())
                urls.push_back(QUrl::fromEncoded(lines[i].trimmed()));
    }
    // The plain URL list is used only when the copied-files entry gave nothing.
    if (urls.isEmpty() && mime->hasUrls())
        urls = mime->urls();
    // Non-local URLs are dropped.
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths.Add(QXString(url.toLocalFile().toStdWString()));
    return paths.GetCount() > 0;
}

QMimeData* QXMakeRemoteMime(const QXString& sessionKey, const QXString& request) {
    QByteArray data = QByteArray::fromStdString(sessionKey.ToStdUTF8());
    data += '\n';
    data += QByteArray::fromStdString(request.ToStdUTF8());
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kRemoteFiles), data);
    return mime;
}

// Splits at the first line feed, so the key cannot contain one but the request can. Returns false
// when there is no line feed or the request is empty; in the empty-request case the key has still
// been written.
bool QXReadRemoteMime(const QMimeData* mime, QXString& sessionKey, QXString& request) {
    if (!mime || !mime->hasFormat(QString::fromLatin1(kRemoteFiles)))
        return false;
    QByteArray data = mime->data(QString::fromLatin1(kRemoteFiles));
    qsizetype cut = data.indexOf('\n');
    if (cut < 0)
        return false;
    sessionKey = QXString::FromUTF8(data.constData(), static_cast<long long>(cut));
    request = QXString::FromUTF8(data.constData() + cut + 1,
                                 static_cast<long long>(data.size() - cut - 1));
    return !request.IsEmpty();
}

bool QXCopyFilesToClipboard(const QXStringArray& paths) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    // QClipboard takes ownership of the QMimeData it is given.
    clipboard->setMimeData(QXMakeFilesMime(paths));
    return true;
}

bool QXGetClipboardFiles(QXStringArray& paths) {
    return QXReadFilesMime(ClipboardMime(), paths);
}

bool QXCopyRemoteToClipboard(const QXString& sessionKey, const QXString& request) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setMimeData(QXMakeRemoteMime(sessionKey, request));
    return true;
}

bool QXGetClipboardRemote(QXString& sessionKey, QXString& request) {
    return QXReadRemoteMime(ClipboardMime(), sessionKey, request);
}
