#pragma once
// The list of local files on the desktop clipboard, in the desktop's own format:
// file URLs (text/uri-list) plus the file managers' copied-files list
// ("x-special/gnome-copied-files": "copy", then one URL a line), so files copied in
// a file manager paste here and the other way round. UI thread only.

#include "QXString.h"

// Puts the full local paths on the clipboard; false when there is no clipboard.
bool QXCopyFilesToClipboard(const QXStringArray& paths);
// True when the clipboard holds a list of local files; `paths` gets them in order.
bool QXGetClipboardFiles(QXStringArray& paths);
