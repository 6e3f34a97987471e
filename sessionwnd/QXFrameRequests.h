#pragma once
// The texts the session window and its panes exchange through the body window:
// the panes' requests to the window (IQXBodyHost::HandleRequest), the values they
// ask of it (QueryValue), and the window's commands to a pane (OnPaneCommand). The
// texts themselves are the panes' (QXPaneRequest); the window adds its answers.

#include "IQXPaneHost.h"

namespace qxreq {

// HandleRequest commands; sub-commands of kDownload keep the request ("Download
// Copy") or run the kept one.
using QXPaneRequest::kDeleteFolder;
using QXPaneRequest::kDownload;
using QXPaneRequest::kDownloadTo;
using QXPaneRequest::kGetClipboard;
using QXPaneRequest::kSetClipboard;
using QXPaneRequest::kUpload;

// QueryValue keys and answers.
using QXPaneRequest::kClipboard;
using QXPaneRequest::kFrameName;
inline constexpr const wchar_t* kTrue = L"true";
inline constexpr const wchar_t* kFalse = L"false";

// Pane commands of the window.
using QXPaneRequest::kInitPath;
using QXPaneRequest::kRefresh;
using QXPaneRequest::kShowListing;

} // namespace qxreq
