#include "QXFileClipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

namespace {

const char* const kCopiedFiles = "x-special/gnome-copied-files";

} // namespace

bool QXCopyFilesToClipboard(const QXStringArray& paths) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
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
    clipboard->setMimeData(mime);
    return true;
}

bool QXGetClipboardFiles(QXStringArray& paths) {
    paths.RemoveAll();
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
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
    if (urls.isEmpty() && mime->hasUrls())
        urls = mime->urls();
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths.Add(QXString(url.toLocalFile().toStdWString()));
    return paths.GetCount() > 0;
}
