#include "QXInstallerLauncher.h"

#include "QXPlatform.h"
#include "QXWinUtilFunc.h"

#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif

QXString CQXElevatedLauncher::FindOnPath(const char* program) {
#ifdef _WIN32
    (void)program;
    return QXString(L"");
#else
    std::string path = qxplat::GetEnv("PATH");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0)
                return QXString::FromUTF8(candidate);
        }
        start = end + 1;
    }
    return QXString(L"");
#endif
}

IQXInstallerLauncher::Result CQXElevatedLauncher::Launch(const QXString& path) {
    if (path.IsEmpty() || path.Find(L'"') >= 0)
        return Failed;
    QXString pkexec = FindOnPath("pkexec");
    if (pkexec.IsEmpty())
        return RunByUser;
    // Quoted so a folder with blanks stays one argument.
    QXString line = QXFormat(L"\"%s\" \"%s\"", pkexec, path);
    return CQXWinUtilFunc::LaunchProcess(line) ? Started : Failed;
}
