#pragma once
// The list of local files on the desktop clipboard, in the desktop's own format:
// file URLs (text/uri-list) plus the file managers' copied-files list
// ("x-special/gnome-copied-files": "copy", then one URL a line), so files copied in
// a file manager paste here and the other way round. A selection of the remote pane
// goes on the same clipboard in a format of this program's own (the session it
// belongs to and its selection request), so whatever was copied last, on either
// side, is what a paste finds. The same formats travel in a drag. UI thread only.

#include "QXString.h"

class QMimeData;

// Puts the full local paths on the clipboard; false when there is no clipboard.
bool QXCopyFilesToClipboard(const QXStringArray& paths);
// True when the clipboard holds a list of local files; `paths` gets them in order.
bool QXGetClipboardFiles(QXStringArray& paths);

// Puts a remote selection (the pane's selection request document) of the session
// on the clipboard in place of whatever was there; false without a clipboard.
bool QXCopyRemoteToClipboard(const QXString& sessionKey, const QXString& request);
// True when the clipboard holds a remote selection; `sessionKey` and `request` get it.
bool QXGetClipboardRemote(QXString& sessionKey, QXString& request);

// The same, as a drag's data: local files as file URLs; a remote selection in the
// program's own format (the caller owns the result).
QMimeData* QXMakeFilesMime(const QXStringArray& paths);
QMimeData* QXMakeRemoteMime(const QXString& sessionKey, const QXString& request);
bool QXReadFilesMime(const QMimeData* mime, QXStringArray& paths);
bool QXReadRemoteMime(const QMimeData* mime, QXString& sessionKey, QXString& request);
