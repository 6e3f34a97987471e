#pragma once
// INI files in two layers. CQXINIFileMng keeps one file as sections -> keys -> values:
// the loaded layer (the "config" defaults, then the "user" file over them) and the
// changed layer (what callers set since start-up). Save writes the changed layer and
// the pending deletions to the "user" file only, changing just the lines it must.
// CEnvMng holds the program's three files by id. CQXEnvMng reads a file's section
// names and section lines, in place of the platform's profile functions.
// The files are UTF-8, in the Windows INI format. All of it runs on the UI thread.
//
// Values are trimmed of blanks when read. So that a value with leading or trailing
// blanks ("/srv/dir ") survives, the writer puts it in double quotes, and the
// reader takes the quotes off again. Quotes typed by hand keep their old meaning,
// that is they stay part of the value ("abc" in quotes reads with its quotes),
// with one exception: a quoted text whose inside begins or ends with a blank, or
// is itself such a quoted text, loses one pair of quotes, as the writer made it.

#include "QXContainers.h"
#include "QXString.h"

#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

using QXINISection = QXMap<QXString, QXString>;
using QXINITable = QXMap<QXString, QXINISection>;

// One layer of sections -> keys -> values. Iterates in map order (plain code-unit
// order of the names as first stored); finds names without regard to case through
// an index, so a lookup costs the same for ten sections as for ten thousand.
class CQXINILayer {
public:
    virtual ~CQXINILayer() = default;
    const QXINITable& Table() const { return m_table; }
    bool IsEmpty() const { return m_table.empty(); }
    const QXINISection* FindSection(const QXString& section) const;
    const QXString* Find(const QXString& section, const QXString& key) const;
    // The same with names already folded to lower case (one fold per read).
    const QXString* FindFolded(const std::wstring& section, const std::wstring& key) const;
    // Stores under the spelling already used for the section and the key.
    void Set(const QXString& section, const QXString& key, const QXString& value);
    // Sets the lines of one section in order; a key that comes again in the same
    // call keeps its first value, as a repeated line of a file is read.
    void SetFirst(const QXString& section,
                  const std::vector<std::pair<QXString, QXString>>& values);
    // Removes the key; the section stays, possibly empty. Returns the section's
    // stored spelling.
    QXString EraseKey(const QXString& section, const QXString& key);
    void EraseSection(const QXString& section);

private:
    struct Key {
        QXINISection::iterator entry; // map nodes never move
        unsigned mark = 0;            // the SetFirst call that set it
    };
    struct Names {
        QXINITable::iterator section;
        std::unordered_map<std::wstring, Key> keys; // folded key -> entry
    };
    Names& SectionNames(const QXString& section);
    void SetIn(Names& names, const QXString& key, const QXString& value, unsigned mark);

    QXINITable m_table;
    std::unordered_map<std::wstring, Names> m_names; // folded section -> names
    unsigned m_mark = 0;
};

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
    // Writes the file (through a temporary file and a rename); false on failure,
    // also when the file is read-only (it is then left as it was). A file holding
    // a non-empty PASSWORD is made readable by its owner only (0600).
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
    // deletions stay pending). SaveFailed tells the two apart.
    bool Save(const QXString& fileName);
    // True when the last Save had something to write and could not (read-only or
    // unreadable file, folder not writable).
    bool SaveFailed() const { return m_saveFailed; }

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
    bool IsHiddenFolded(const std::wstring& section, const std::wstring& key) const;

    CQXINILayer m_loaded;
    CQXINILayer m_changed;
    bool m_saveFailed = false;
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
