#pragma once
// Gives a test program its own program folder and data folder, so no test touches
// a real user's settings. Call QXTestHome::Init() before anything uses CQXDirMng
// (a static initializer in the test program does it). Set-up only; no gtest here.

#include <string>

namespace QXTestHome {

// Creates (once) a temp folder holding "program/" (a fake executable path
// program/qxsftp, and program/config copied from the build's runtime folder when
// present) and "data/" (user, Log, temp), and points QXSFTP_EXE_PATH and
// QXSFTP_HOME at them unless they are already set.
void Init();
std::string ProgramDir();
std::string DataDir();
// A fresh empty folder below the test root.
std::string MakeTempDir(const std::string& name);

} // namespace QXTestHome
