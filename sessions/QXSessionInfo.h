#pragma once
// SessionInfo: one saved session as it stands in "session.ini". The launcher
// makes a record for each new, opened or changed session; an opened session's
// record then belongs to its session window. Plain data, UI thread.

#include "QXString.h"

struct SessionInfo {
    virtual ~SessionInfo() = default;

    QXString m_strName = L"";
    QXString m_strHostName = L"";
    int m_nPort = 22;
    bool m_bSaveUserID = true;
    bool m_bSavePasswd = false;
    QXString m_strUserID = L"";
    QXString m_strPassword = L""; // scrambled, never the plain password
    QXString m_strGroup = L"";
    QXString m_strLogPath = L"";
    int m_nMLRColPos = 445; // local pane width in pixels
    QXString m_strLastLocalPath = L"";
    QXString m_strLastRemotePath = L"/";
    QXString m_strSessionKey = L"";
    // How the session logs in: "" (sessions stored before there was a choice) and
    // "password" use the password; "auto", "keyfile", "agent" and "keyboard" are the
    // engine's other methods (QXSFTPAuth::MethodName).
    QXString m_strAuthMethod = L"";
    QXString m_strKeyFile = L""; // private key file of "keyfile" (and "auto")
};

// A window rectangle in screen coordinates: right and bottom are exclusive edges.
struct QXRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
};
