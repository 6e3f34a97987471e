#pragma once
// INI files in two layers. CQXINIFileMng keeps one file as sections -> keys -> values:
// the loaded layer (the "config" defaults, then the "user" file over them) and the
// changed layer (what callers set since start-up). Save writes the changed layer and
// the pending deletions to the "user" file only, changing just the lines it must.
// CEnvMng holds the program's three files by id. CQXEnvMng reads a file's section
// names and section lines, in place of the platform's profile functions.
// The files are UTF-8, in the Windows INI format. All of it runs on the UI thread.

#include "QXContainers.h"
#include "QXString.h"

#include <memory>
#include <set>
#include <utility>

using QXINISection = QXMap<QXString, QXString>;
using QXINITable = QXMap<QXString, QXINISection>;

class CQXEnvMng {
public:
    static CQXEnvMng* GetInstance();
    virtual ~CQXEnvMng() = default;
    // Section names in file order (a name repeated in the file is listed once).
    bool GetSectionNames(const QXString& path, QXStringArray& names);
    // The section's "key=value" lines in file order, blanks around key and value
    // trimmed; comments and lines without '=' are skipped. Names match without
    // regard to case.
    bool GetSection(const QXString& section, const QXString& path, QXStringArray& lines);

private:
    CQXEnvMng() = default;
};

// Edits of one INI file that keep the rest of the file as it was.
class CQXINIWriter {
public:
    explicit CQXINIWriter(const QXString& path);
    // Sets key=value in the section (names matched without regard to case); adds
    // the section at the end and the key after the section's last line when absent.
    void WriteString(const QXString& section, const QXString& key, const QXString& value);
    // Removes the key's line(s) from the section.
    void DeleteKey(const QXString& section, const QXString& key);
    // Removes the section's header and lines.
    void DeleteSection(const QXString& section);
    // Writes the file (through a temporary file and a rename); false on failure.
    bool Commit();

private:
    struct Doc; // the file as sections of raw lines, defined in the .cpp
    QXString m_path;
    std::shared_ptr<Doc> m_doc;
    bool m_changed = false;
};

class CQXINIFileMng {
public:
    CQXINIFileMng() = default;
    virtual ~CQXINIFileMng() = default;

    // Reads "config/<name>" then "user/<name>" into the loaded layer.
    void Load(const QXString& fileName);
    // Writes the changed layer and the pending deletions to "user/<name>"; false
    // when the changed layer is empty or the write failed (nothing written,
    // deletions stay pending).
    bool Save(const QXString& fileName);

    // layer 0: changed value when present and not empty, else loaded; 1: loaded; 2: changed.
    QXString GetValue(const QXString& section, const QXString& key, int layer) const;
    void SetValue(const QXString& section, const QXString& key, const QXString& value, int layer);
    int GetInt(const QXString& section, const QXString& key, int layer) const;
    void SetInt(const QXString& section, const QXString& key, int value, int layer);
    bool GetBool(const QXString& section, const QXString& key, int layer) const;
    void SetBool(const QXString& section, const QXString& key, bool value, int layer);
    void DeleteKey(const QXString& section, const QXString& key, int layer);
    void DeleteSection(const QXString& section, int layer);
    QXStringArray GetKeys(const QXString& section, int layer) const;
    // Section names of a layer (0: changed and loaded together), in map order.
    QXStringArray GetSections(int layer) const;

    // Paths of the defaults and the user file for a file name ("" when unknown).
    static QXString ConfigPath(const QXString& fileName);
    static QXString UserPath(const QXString& fileName);

private:
    using QXINIKey = std::pair<std::wstring, std::wstring>; // folded section, folded key

    bool IsHidden(const QXString& section, const QXString& key) const;

    QXINITable m_loaded;
    QXINITable m_changed;
    // Deletions not yet written: section -> keys, and whole sections.
    QXMap<QXString, QXStringArray> m_pendingKeyDeletes;
    QXStringArray m_pendingSectionDeletes;
    // Everything deleted since start-up, so the merged read no longer shows the
    // loaded values of deleted keys and sections (folded names).
    std::set<QXINIKey> m_deletedKeys;
    std::set<std::wstring> m_deletedSections;
};

class CEnvMng {
public:
    enum { ENV_INI = 0, NET_INI = 1, SESSION_INI = 2 };

    static CEnvMng* GetInstance();
    // Saves the three files and frees the holder; a later GetInstance loads anew.
    static void DeleteInstance();
    virtual ~CEnvMng();

    QXString GetValue(int id, const QXString& section, const QXString& key) const;
    void SetValue(int id, const QXString& section, const QXString& key, const QXString& value);
    int GetInt(int id, const QXString& section, const QXString& key) const;
    void SetInt(int id, const QXString& section, const QXString& key, int value);
    bool GetBool(int id, const QXString& section, const QXString& key) const;
    void SetBool(int id, const QXString& section, const QXString& key, bool value);
    void DeleteKey(int id, const QXString& section, const QXString& key);
    QXStringArray GetKeys(int id, const QXString& section) const;
    CQXINIFileMng* GetManager(int id) const;
    static const wchar_t* FileName(int id);

private:
    CEnvMng();
    QXMap<int, CQXINIFileMng*> m_files;
};
