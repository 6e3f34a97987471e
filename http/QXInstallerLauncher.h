#pragma once
// Starting a downloaded installation file with administrator rights, behind an
// interface so tests never start anything. CQXElevatedLauncher uses pkexec when it
// is on the PATH; without it the user is asked to run the file (Windows would use
// the shell's "runas" verb). Called on the UI thread.

#include "QXString.h"

class IQXInstallerLauncher {
public:
    enum Result {
        Started,   // the elevated start is under way
        RunByUser, // nothing could start it: the user must run the file
        Failed,    // the start failed
    };
    virtual ~IQXInstallerLauncher() = default;
    virtual Result Launch(const QXString& path) = 0;
};

class CQXElevatedLauncher : public IQXInstallerLauncher {
public:
    Result Launch(const QXString& path) override;
    // Full path of an executable program found on the PATH; "" when absent.
    static QXString FindOnPath(const char* program);
};
