#pragma once
// What a transfer does when its target exists: the facts of both files, the user's
// answer, the default from env.ini ([TRANSFER] ONEXISTS=ask|overwrite|newer|skip,
// ask when absent or unknown) and the next free "name (n).ext" for a rename.
// QXOverwriteResolver goes through the conflicts of one request in order, deciding
// each from the batch's "all" answer or the default, and asking (through its host)
// only where neither decides. No widgets. UI thread only.

#include "QXString.h"
#include "QXUpDownItem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

enum class QXOnExists { Ask, Overwrite, Newer, Skip };

// Size and modification time (seconds since the epoch) of one side.
struct QXFileFacts {
    bool exists = false;
    uint64_t size = 0;
    int64_t mtime = 0;
};

// One target that exists.
struct QXOverwriteConflict {
    bool upload = true;
    bool localCopy = false; // both files are local (a paste in the local pane)
    QXString sourcePath = L"";
    QXString targetPath = L"";
    QXString name = L""; // the target's file name
    QXFileFacts source;
    QXFileFacts target;
    QXString proposedName = L""; // the next free name for Rename; "" when not offered
    bool resumeOffered = false;  // a shorter part of an interrupted transfer of ours exists
};

enum class QXOverwriteAction { Overwrite, OverwriteIfNewer, Rename, Skip, Cancel, Resume };

struct QXOverwriteAnswer {
    QXOverwriteAction action = QXOverwriteAction::Cancel;
    bool toAll = false;     // the rest of the batch gets the same answer
    QXString newName = L""; // Rename: the name chosen (for this file)
};

// ONEXISTS of env.ini.
QXOnExists QXReadOnExists();
QXOnExists QXParseOnExists(const QXString& value);
// "name (1).ext", "name (2).ext", ... the first that `taken` does not claim. A name
// that starts with its only dot (".htaccess") counts as all name.
QXString QXFreeName(const QXString& name, const std::function<bool(const QXString&)>& taken);

// Decides the conflicts of one request. The items come with their facts; the kept
// ones (possibly renamed) are handed back in order, the skipped ones deleted.
class QXOverwriteResolver {
public:
    struct Entry {
        QXString id;
        QXUpDownItem* item; // owned until handed back
        QXOverwriteConflict conflict;
    };
    using Ask = std::function<void(const QXOverwriteConflict&,
                                   std::function<void(const QXOverwriteAnswer&)>)>;
    // `taken` says whether a full target path is in use (besides the names this
    // resolver has given out); `finished` gets the kept entries, or cancelled=true
    // (nothing kept) when the user chose Cancel.
    using Finished = std::function<void(std::vector<Entry> kept, bool cancelled)>;

    QXOverwriteResolver(QXOnExists defaultAnswer, std::function<bool(const QXString&)> taken,
                        Ask ask, Finished finished);
    ~QXOverwriteResolver();

    void Add(Entry e) { m_entries.push_back(std::move(e)); }
    bool IsEmpty() const { return m_entries.empty(); }
    // Goes through the conflicts; `finished` may be called before Run returns.
    void Run();

private:
    void Next();
    void Apply(const QXOverwriteAnswer& answer);
    // Keeps the entry under a new name in the same folder.
    void Rename(Entry& e, const QXString& newName);
    QXString ProposeFor(const Entry& e) const;
    void Finish(bool cancelled);

    QXOnExists m_default;
    std::function<bool(const QXString&)> m_taken;
    Ask m_ask;
    Finished m_finished;
    std::vector<Entry> m_entries;
    std::vector<Entry> m_kept;
    size_t m_next = 0;
    bool m_haveAll = false;
    QXOverwriteAnswer m_all;
    std::set<QXString> m_given; // target paths handed out by renames
    // Null once this resolver is gone: an answer that comes later does nothing.
    std::shared_ptr<QXOverwriteResolver*> m_alive;
};
