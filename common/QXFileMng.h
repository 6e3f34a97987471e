#pragma once
// CQXFileMng: lists local folders into a JSON document shaped like the "info"
// object of a remote listing, and creates local folder paths. Keeps no state;
// runs on the calling thread and blocks it for the walk.

#include "QXString.h"

#include <rapidjson/document.h>

class CQXFileMng {
public:
    static CQXFileMng* GetInstance();
    virtual ~CQXFileMng() = default;

    // Fills `doc` (an object) with "member", "rootpath", "filecnt", "subdircnt"
    // and "dirsize". An unreadable folder gives an empty "member" and zero counters.
    // A recursive walk never enters a folder it is already inside (links to an
    // ancestor are listed but not followed).
    void OpenDir(const QXString& path, rapidjson::Document& doc, bool recursive);
    bool CreateDirPath(const QXString& path);

private:
    CQXFileMng() = default;
};
