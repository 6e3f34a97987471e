/*
 * Starts a downloaded installer with elevated rights through pkexec found on the PATH, or tells
 * the caller the user must run it.
 */
#include "QXInstallerLauncher.h"

#include "QXPlatform.h"
#include "QXWinUtilFunc.h"

#include <string>

QXString CQXElevatedLauncher::FindOnPath(const char* program) {
    return QXString::FromUTF8(qxplat::FindOnPath(program ? program : ""));
}

IQXInstallerLauncher::Result CQXElevatedLauncher::Launch(const QXString& path) {
    // A double quote is refused because the path is wrapped in quotes on the command line.
    if (path.IsEmpty() || path.Find(L'"') >= 0)
        return Failed;
    QXString pkexec = FindOnPath("pkexec");
    if (pkexec.IsEmpty())
        return RunByUser;
    // Quoted so a folder with blanks stays one argument.
    QXString line = QXFormat(L"\"%s\" \"%s\"", pkexec, path);
    return CQXWinUtilFunc::LaunchProcess(line) ? Started : Failed;
}
