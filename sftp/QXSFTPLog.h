#pragma once
// The tag that starts every line the SFTP engine writes to a log file.

constexpr const wchar_t* kQXSFTPLogTag = L"[QXCliComm] ";
