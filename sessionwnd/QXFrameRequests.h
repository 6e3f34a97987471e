#pragma once
// The texts the session window and its panes exchange through the body window:
// the panes' requests to the window (IQXBodyHost::HandleRequest), the values they
// ask of it (QueryValue), and the window's commands to a pane (OnPaneCommand).

namespace qxreq {

// HandleRequest commands.
inline constexpr const wchar_t* kUpload = L"upload";
inline constexpr const wchar_t* kDownload = L"download";
inline constexpr const wchar_t* kDeleteFolder = L"delfolder"; // sub-command: the folder
inline constexpr const wchar_t* kRemoteCopy = L"remotecopy";  // taken, and left alone
// Sub-commands of kDownload: keep the request ("Download Copy"), run the kept one.
inline constexpr const wchar_t* kSetClipboard = L"setclipboard";
inline constexpr const wchar_t* kGetClipboard = L"getclipboard";

// QueryValue keys and answers.
inline constexpr const wchar_t* kFrameName = L"FrameName";
inline constexpr const wchar_t* kClipboard = L"clipboard";
inline constexpr const wchar_t* kTrue = L"true";
inline constexpr const wchar_t* kFalse = L"false";

// Pane commands of the window.
inline constexpr const wchar_t* kShowListing = L"disppath"; // a listing to show
inline constexpr const wchar_t* kRefresh = L"refresh";
inline constexpr const wchar_t* kInitPath = L"initpath"; // the first folder after login

} // namespace qxreq
