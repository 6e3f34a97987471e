/*
 * Decides, conflict by conflict, whether each transfer item whose target already exists is kept,
 * renamed or dropped. QXOverwriteResolver walks its entries in order. A stored answer for all, set
 * from the configured default or from a "to all" reply, decides at once. Otherwise it proposes a
 * free name and hands the conflict to the ask callback, resuming in Next when the answer arrives,
 * possibly after the resolver is gone, which the shared m_alive cell detects. Kept items move to
 * m_kept and go to finished in order, dropped ones are deleted, and Cancel deletes every item
 * still held.
 */
#include "QXOverwrite.h"

#include "QXINIFile.h"
#include "QXLogMng.h"
#include "QXDirMng.h"
#include "QXPlatform.h"

#include <cwctype>

// Compares case-insensitively, so "Skip" and "SKIP" both give Skip; empty or unknown text gives
// Ask.
QXOnExists QXParseOnExists(const QXString& value) {
    std::wstring v = value.Std();
    for (wchar_t& c : v)
        c = static_cast<wchar_t>(std::towlower(c));
    if (v == L"overwrite")
        return QXOnExists::Overwrite;
    if (v == L"newer")
        return QXOnExists::Newer;
    if (v == L"skip")
        return QXOnExists::Skip;
    return QXOnExists::Ask;
}

QXOnExists QXReadOnExists() {
    return QXParseOnExists(
        CEnvMng::GetInstance()->GetValue(CEnvMng::ENV_INI, L"TRANSFER", L"ONEXISTS"));
}

QXString QXFreeName(const QXString& name, const std::function<bool(const QXString&)>& taken) {
    // The extension starts at the last dot, so "archive.tar.gz" yields "archive.tar (1).gz"; a dot
    // at index 0 or no dot makes the whole name the stem, so ".htaccess" yields ".htaccess (1)".
    long long dot = name.ReverseFind(L'.');
    if (dot <= 0)
        dot = static_cast<long long>(name.GetLength());
    QXString stem = name.Left(dot);
    QXString ext = name.Mid(dot);
    // Counts up from 1 with no upper bound and returns only once taken rejects a candidate.
    for (int n = 1;; ++n) {
        QXString candidate = QXFormat(L"%s (%d)%s", stem, n, ext);
        if (!taken(candidate))
            return candidate;
    }
}

namespace {

// Where an item's file goes under another name, in the same folder.
QXString TargetNamed(const QXUpDownItem& item, const QXString& name) {
    return item.upload ? QXFormat(L"%s/%s", item.targetDir, name)
                       : QXJoinLocalPath(item.targetDir, name);
}

// Accepts only a single name inside the target folder: empty, ".", ".." and anything holding
// either separator are refused.
bool IsPlainName(const QXString& name) {
    return !name.IsEmpty() && name != L"." && name != L".." && name.Find(L'/') < 0 &&
           name.Find(qxplat::kPathSep) < 0;
}

} // namespace

QXOverwriteResolver::QXOverwriteResolver(QXOnExists defaultAnswer,
                                         std::function<bool(const QXString&)> taken, Ask ask,
                                         Finished finished)
    : m_default(defaultAnswer), m_taken(std::move(taken)), m_ask(std::move(ask)),
      m_finished(std::move(finished)), m_alive(std::make_shared<QXOverwriteResolver*>(this)) {
    // A non-Ask default acts as a "to all" answer from the start, so no question is asked; the
    // default never yields Rename.
    switch (m_default) {
    case QXOnExists::Overwrite:
        m_all.action = QXOverwriteAction::Overwrite;
        break;
    case QXOnExists::Newer:
        m_all.action = QXOverwriteAction::OverwriteIfNewer;
        break;
    case QXOnExists::Skip:
        m_all.action = QXOverwriteAction::Skip;
        break;
    case QXOnExists::Ask:
        break;
    }
    m_haveAll = m_default != QXOnExists::Ask;
}

QXOverwriteResolver::~QXOverwriteResolver() {
    *m_alive = nullptr;
    // Applied entries have their item nulled, so only undecided items and kept items not yet
    // handed over are deleted here.
    for (Entry& e : m_entries)
        delete e.item;
    for (Entry& e : m_kept)
        delete e.item;
}

void QXOverwriteResolver::Run() {
    Next();
}

QXString QXOverwriteResolver::ProposeFor(const Entry& e) const {
    return QXFreeName(e.conflict.name, [this, &e](const QXString& candidate) {
        QXString full = TargetNamed(*e.item, candidate);
        return m_given.count(full) > 0 || m_taken(full);
    });
}

void QXOverwriteResolver::Next() {
    // Apply advances m_next, so with an all answer this loop decides every remaining entry without
    // asking.
    while (m_next < m_entries.size()) {
        Entry& e = m_entries[m_next];
        if (m_haveAll) {
            Apply(m_all);
            continue;
        }
        e.conflict.proposedName = ProposeFor(e);
        std::weak_ptr<QXOverwriteResolver*> alive = m_alive;
        // The answer may come synchronously or later; either way this loop stops, and the callback
        // calls Next again to continue.
        m_ask(e.conflict, [alive](const QXOverwriteAnswer& answer) {
            auto self = alive.lock();
            if (!self || !*self)
                return;
            QXOverwriteResolver* r = *self;
            if (answer.toAll && answer.action != QXOverwriteAction::Cancel) {
                r->m_haveAll = true;
                r->m_all = answer;
                r->m_all.newName.Empty(); // each file gets its own free name
            }
            r->Apply(answer);
            // Cancel leaves m_next past the end, and a finished callback may have destroyed the
            // resolver, so both are checked before continuing.
            if (*self && r->m_next <= r->m_entries.size()) // a Cancel may have ended it
                r->Next();
        });
        return;
    }
    // Moving m_next past the size keeps a later Next from finishing twice; with no entries Run
    // finishes at once with an empty list.
    if (m_next == m_entries.size()) {
        ++m_next; // finished once
        Finish(false);
    }
}

void QXOverwriteResolver::Apply(const QXOverwriteAnswer& answer) {
    Entry& e = m_entries[m_next];
    bool keep = false;
    switch (answer.action) {
    case QXOverwriteAction::Overwrite:
        keep = true;
        break;
    case QXOverwriteAction::OverwriteIfNewer:
        // Strictly newer only: equal times skip, while a source time of 200 against a target of
        // 100 is kept.
        keep = e.conflict.source.mtime > e.conflict.target.mtime;
        break;
    case QXOverwriteAction::Rename:
        // A typed name stays in the folder; one that names another place, or a
        // file that exists, gets the next free name instead.
        Rename(e, IsPlainName(answer.newName) && !m_taken(TargetNamed(*e.item, answer.newName)) &&
                          !m_given.count(TargetNamed(*e.item, answer.newName))
                      ? answer.newName
                      : ProposeFor(e));
        keep = true;
        break;
    case QXOverwriteAction::Resume: // the transfer continues the part it left
        keep = true;
        break;
    case QXOverwriteAction::Skip:
        break;
    case QXOverwriteAction::Cancel:
        QXLogDebug(L"Overwrite question cancelled the request");
        // Finish(true) also deletes the current item, since its slot has not been nulled yet.
        m_next = m_entries.size() + 1; // nothing more is asked
        Finish(true);
        return;
    }
    QXLogDebug(L"Existing target %s: %s", e.conflict.targetPath, keep ? L"replaced" : L"skipped");
    // The copy in m_kept shares the item pointer and the slot is nulled just after, so each item
    // is deleted at most once.
    if (keep)
        m_kept.push_back(e);
    else
        delete e.item;
    m_entries[m_next].item = nullptr;
    ++m_next;
}

void QXOverwriteResolver::Rename(Entry& e, const QXString& newName) {
    QXUpDownItem* item = e.item;
    QXString full = TargetNamed(*item, newName);
    // Recording the full path keeps later proposals and typed names in this batch from reusing it.
    m_given.insert(full);
    (item->upload ? item->remotePath : item->localPath) = full;
    item->fileName = newName;
}

void QXOverwriteResolver::Finish(bool cancelled) {
    std::vector<Entry> kept;
    if (cancelled) {
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].item) {
                delete m_entries[i].item;
                m_entries[i].item = nullptr;
            }
        for (Entry& e : m_kept)
            delete e.item;
        m_kept.clear();
    } else {
        kept.swap(m_kept);
    }
    // The call runs on a copy, so it stays valid even if the callback deletes this resolver.
    Finished finished = m_finished;
    finished(std::move(kept), cancelled);
}
