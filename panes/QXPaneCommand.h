#pragma once
// The panes' command numbers: what a toolbar button, a context menu entry or a key
// asks a pane to do (the action number IToolBarDelegate receives), and the two
// kinds of pane and of row. The numbers are stored nowhere but are the panes' API
// (tests and the frame send them), so they keep their values.

namespace QXPaneCmd {

enum Command : int {
    None = 0,
    Upload = 1,   // local pane: the selection to the server (Ctrl+U)
    Download = 2, // remote pane: the selection to the local folder (Ctrl+D)
    NewFolder = 3,
    Rename = 4, // "Edit Name", F2
    Delete = 5, // local: to the desktop's trash
    UpPath = 6,
    Refresh = 7,
    Copy = 8,               // local: files to the desktop clipboard; remote: kept for Paste
    Paste = 10,             // local: the desktop clipboard here; remote: a server-side copy
    DownloadCopy = 11,      // remote: a download kept for the local pane's Paste
    UploadPaste = 12,       // remote: the desktop clipboard's files uploaded here
    ToggleHidden = 13,      // show or hide names starting with "." (Ctrl+H)
    DeletePermanently = 14, // local: delete without the trash (Shift+Del)
};

} // namespace QXPaneCmd

// Which side a pane (and its toolbar and caption) is on.
enum QXPaneKind : int { PaneKindLocal = 0, PaneKindRemote = 1 };
