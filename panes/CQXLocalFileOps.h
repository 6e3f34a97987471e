#pragma once
// CQXLocalFileOps: the local pane's copy and delete of whole files and folder trees,
// with a progress dialog that can be cancelled. Copying asks (through the prompt
// interface) before it replaces an existing file; deleting a folder asks first.
// Results are errno values (0 success, ECANCELED when the user stopped it).
// UI thread only.

#include "QXString.h"

class QWidget;

class CQXLocalFileOps {
public:
    virtual ~CQXLocalFileOps() = default;
    static CQXLocalFileOps* GetInstance();

    // Copies from[i] (file or folder tree) to to[i].
    virtual int CopyFiles(const QXStringArray& from, const QXStringArray& to, QWidget* owner);
    // Asks, then deletes the folder and everything in it.
    virtual int DeleteFolder(const QXString& path, QWidget* owner);
    // Deletes one file permanently.
    virtual bool DeleteFile(const QXString& path);
};
