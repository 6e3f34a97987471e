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
    // Names are exact: "name" is the text, and a name that is not UTF-8 also
    // carries its bytes percent-encoded in "rawname" (QXListingEntryName gives the
    // name to build paths with). An entry that is a symbolic link has "link": 1; a
    // recursive walk never enters a linked folder (its "member" stays empty).
    void OpenDir(const QXString& path, rapidjson::Document& doc, bool recursive);
    bool CreateDirPath(const QXString& path);

private:
    CQXFileMng() = default;
};
