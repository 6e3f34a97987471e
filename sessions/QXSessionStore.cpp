/*
 * Loads and saves sessions in "session.ini" and groups, window defaults in "env.ini" through
 * CEnvMng, and mirrors each change into the launcher's list by sending command texts whose parts
 * are joined with backticks. Every writing operation sets its values first and then saves the
 * whole file through SaveFile, so a failed save still leaves the values in memory. m_groups holds
 * the session keys of each group in the order they were added, and SelectText turns that order
 * into the list's index. AddToGroup must therefore come before any SelectText for the same key, as
 * AddNewSession and ApplyChange do.
 */
#include "QXSessionStore.h"

#include "QXINIFile.h"
#include "QXLogMng.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <utility>
#include <vector>

const wchar_t* const CQXSessionStore::kNoGroup = L"None";
const wchar_t* const CQXSessionStore::kDefaultGroup = L"Default";

namespace {
const int kSession = CEnvMng::SESSION_INI;
const int kEnv = CEnvMng::ENV_INI;

// False only when there was something to write and it could not be written.
bool SaveFile(int id) {
    CEnvMng* env = CEnvMng::GetInstance();
    CQXINIFileMng* mng = env->GetManager(id);
    // True in three cases: no manager for the file, a successful Save, or a failed Save that
    // SaveFailed does not flag, meaning nothing was left to write. Only a flagged failure is
    // logged and returns false.
    if (!mng || mng->Save(CEnvMng::FileName(id)) || !mng->SaveFailed())
        return true;
    QXLogDebug(L"%s not saved", CEnvMng::FileName(id));
    return false;
}

QXString Text(const QXString& s) {
    // Null strings become empty ones, so no record field read from the file is ever null.
    return s.IsNull() ? QXString(L"") : s;
}

using GroupEntry = std::pair<int, QXString>; // number, name

// The GROUPLIST names "0001" up to CNT that the file really holds, by number.
// CNT is never counted through: an edited value (2147483647) would take for ever.
std::vector<GroupEntry> GroupEntries() {
    CEnvMng* env = CEnvMng::GetInstance();
    int count = env->GetInt(kEnv, L"GROUPLIST", L"CNT");
    std::vector<GroupEntry> entries;
    // A key counts only if it parses to 1..CNT and prints back to the same four-digit text. With
    // CNT 2, "0002" is kept, while "2", "00002" and "0003" are skipped.
    for (const QXString& key : env->GetKeys(kEnv, L"GROUPLIST")) {
        long n = std::wcstol(key.GetString(), nullptr, 10);
        if (n < 1 || n > count || QXFormat(L"%04d", n) != key)
            continue;
        entries.emplace_back(static_cast<int>(n), env->GetValue(kEnv, L"GROUPLIST", key));
    }
    // Sorted by number, so callers get the numeric order whatever order GetKeys returns.
    std::sort(entries.begin(), entries.end(),
              [](const GroupEntry& a, const GroupEntry& b) { return a.first < b.first; });
    return entries;
}
} // namespace

CQXSessionStore::CQXSessionStore(ListCommand list) : m_list(std::move(list)) {}

QXString CQXSessionStore::Send(const wchar_t* command, const QXString& value) {
    if (!m_list)
        return QXString(L"");
    return m_list(QXString(command), value);
}

SessionInfo* CQXSessionStore::LoadSession(const QXString& key, QXString* framePos) {
    CEnvMng* env = CEnvMng::GetInstance();
    // Each call allocates a fresh record; the caller deletes it.
    auto* info = new SessionInfo();
    info->m_strSessionKey = key;
    info->m_strName = Text(env->GetValue(kSession, key, L"NAME"));
    info->m_strHostName = Text(env->GetValue(kSession, key, L"HOSTNAME"));
    info->m_strGroup = Text(env->GetValue(kSession, key, L"GROUP"));
    info->m_nPort = env->GetInt(kSession, key, L"PORT");
    info->m_bSaveUserID = env->GetBool(kSession, key, L"USESAVEID");
    info->m_bSavePasswd = env->GetBool(kSession, key, L"USESAVEPASSWD");
    info->m_strUserID = Text(env->GetValue(kSession, key, L"USERID"));
    info->m_strPassword = Text(env->GetValue(kSession, key, L"PASSWORD"));
    info->m_strLastRemotePath = Text(env->GetValue(kSession, key, L"LASTREMOTEPATH"));
    info->m_strLastLocalPath = Text(env->GetValue(kSession, key, L"LASTLOCALPATH"));
    info->m_strLogPath = Text(env->GetValue(kSession, key, L"LOGPATH"));
    info->m_nMLRColPos = env->GetInt(kSession, key, L"MLRCOLPOS");
    info->m_strAuthMethod = Text(env->GetValue(kSession, key, L"AUTHMETHOD"));
    info->m_strKeyFile = Text(env->GetValue(kSession, key, L"KEYFILE"));
    if (framePos)
        *framePos = Text(env->GetValue(kSession, key, L"SAVEFRAMEPOS"));
    return info;
}

bool CQXSessionStore::SaveSession(const SessionInfo& info, const QXString& key) {
    CEnvMng* env = CEnvMng::GetInstance();
    // The LIST entry carries an empty value; only its key matters, and LIST's key order is the
    // order LoadSessionList fills the list.
    env->SetValue(kSession, L"LIST", key, L"");
    env->SetValue(kSession, key, L"NAME", info.m_strName);
    env->SetValue(kSession, key, L"HOSTNAME", info.m_strHostName);
    env->SetValue(kSession, key, L"GROUP", info.m_strGroup);
    env->SetInt(kSession, key, L"PORT", info.m_nPort);
    env->SetBool(kSession, key, L"USESAVEID", info.m_bSaveUserID);
    env->SetBool(kSession, key, L"USESAVEPASSWD", info.m_bSavePasswd);
    env->SetValue(kSession, key, L"USERID", info.m_strUserID);
    env->SetValue(kSession, key, L"PASSWORD", info.m_strPassword);
    env->SetValue(kSession, key, L"LASTREMOTEPATH", info.m_strLastRemotePath);
    env->SetValue(kSession, key, L"LASTLOCALPATH", info.m_strLastLocalPath);
    env->SetValue(kSession, key, L"LOGPATH", info.m_strLogPath);
    env->SetInt(kSession, key, L"MLRCOLPOS", info.m_nMLRColPos);
    // The login keys are written once they are used: older sessions stay as they were.
    QXStringArray present = env->GetKeys(kSession, key);
    auto has = [&present](const wchar_t* name) {
        for (const QXString& k : present)
            if (k == name)
                return true;
        return false;
    };
    for (auto field : {std::make_pair(L"AUTHMETHOD", &info.m_strAuthMethod),
                       std::make_pair(L"KEYFILE", &info.m_strKeyFile)})
        if (!field.second->IsEmpty() || has(field.first))
            env->SetValue(kSession, key, field.first, *field.second);
    return SaveFile(kSession);
}

namespace {
bool IsListed(const QXString& key) {
    // Linear scan of LIST; a key absent from LIST counts as deleted.
    for (const QXString& k : CEnvMng::GetInstance()->GetKeys(kSession, L"LIST"))
        if (k == key)
            return true;
    return false;
}
} // namespace

bool CQXSessionStore::SavePasswordField(const QXString& key, const QXString& stored) {
    // An unlisted session gets nothing written, and the call still reports success.
    if (!IsListed(key))
        return true;
    CEnvMng::GetInstance()->SetValue(kSession, key, L"PASSWORD", stored);
    return SaveFile(kSession);
}

bool CQXSessionStore::IsPasswordSaved(const QXString& key) {
    return IsListed(key) && CEnvMng::GetInstance()->GetBool(kSession, key, L"USESAVEPASSWD");
}

bool CQXSessionStore::SetPasswordSaved(const QXString& key, bool save) {
    if (!IsListed(key))
        return true;
    CEnvMng::GetInstance()->SetBool(kSession, key, L"USESAVEPASSWD", save);
    return SaveFile(kSession);
}

QXString CQXSessionStore::StoredPassword(const QXString& key) {
    // Reads without the LIST check, unlike the other password calls.
    return Text(CEnvMng::GetInstance()->GetValue(kSession, key, L"PASSWORD"));
}

bool CQXSessionStore::RegisterGroup(const SessionInfo& info) {
    CEnvMng* env = CEnvMng::GetInstance();
    std::vector<GroupEntry> entries = GroupEntries();
    bool known = false;
    for (const GroupEntry& e : entries)
        known = known || e.second == info.m_strGroup;
    QXString group = NormalizeGroup(info.m_strGroup);
    // The highest number actually present, not CNT: entries 0001 and 0002 with CNT edited to 50
    // give last 2.
    int last = entries.empty() ? 0 : entries.back().first;
    // An empty group normalizes to "None" and is never registered.
    if (!known && group != kNoGroup && last < INT_MAX) {
        // After the last name really there: a CNT edited too high cannot overflow.
        env->SetInt(kEnv, L"GROUPLIST", L"CNT", last + 1);
        // In the example above this writes "0003" and sets CNT to 3, pulling an inflated CNT back
        // down.
        env->SetValue(kEnv, L"GROUPLIST", QXFormat(L"%04d", last + 1), group);
    }
    // env.ini is saved even when nothing was added.
    return SaveFile(kEnv);
}

QXStringArray CQXSessionStore::LoadGroupList() {
    QXStringArray groups;
    for (const GroupEntry& e : GroupEntries())
        if (!e.second.IsEmpty())
            groups.Add(e.second);
    return groups;
}

QXString CQXSessionStore::MakeSessionKey() {
    CEnvMng* env = CEnvMng::GetInstance();
    // LIST is read once; each new candidate is checked against this snapshot until one does not
    // clash.
    QXStringArray used = env->GetKeys(kSession, L"LIST");
    for (;;) {
        QXString id;
        id.MakeRandomID(16);
        QXString key = QXFormat(L"sfw_%s", id);
        bool clash = false;
        for (const QXString& k : used)
            clash = clash || k == key;
        if (!clash)
            return key;
    }
}

void CQXSessionStore::LoadSessionList() {
    CEnvMng* env = CEnvMng::GetInstance();
    // The map is rebuilt from scratch, so group indices follow LIST order after every reload.
    m_groups.RemoveAll();
    QXStringArray keys = env->GetKeys(kSession, L"LIST");
    for (const QXString& key : keys) {
        QXString group = NormalizeGroup(env->GetValue(kSession, key, L"GROUP"));
        QXString name = Text(env->GetValue(kSession, key, L"NAME"));
        AddToGroup(group, key);
        Send(L"additem", AddItemText(key, name, group));
    }
    // LASTUSEDSESSION holds a "group`index" text as built by SelectText.
    Send(L"select", Text(env->GetValue(kSession, L"ETC", L"LASTUSEDSESSION")));
}

bool CQXSessionStore::DeleteSession(const SessionInfo& info, const QXString& key) {
    CEnvMng* env = CEnvMng::GetInstance();
    env->DeleteKey(kSession, L"LIST", key);
    if (CQXINIFileMng* mng = env->GetManager(kSession))
        mng->DeleteSection(key, 2);
    // The file is saved before the map and list are updated; both are updated whatever the save
    // returns.
    bool saved = SaveFile(kSession);
    QXString group = NormalizeGroup(info.m_strGroup);
    RemoveFromGroup(group, key);
    Send(L"delitem", DeleteItemText(key, group));
    Send(L"select", L"");
    return saved;
}

bool CQXSessionStore::RememberLastUsed(const SessionInfo& info, const QXString& key) {
    // The index comes from m_groups, so the key must already be in its group.
    QXString text = SelectText(info.m_strGroup, key);
    Send(L"select", text);
    CEnvMng::GetInstance()->SetValue(kSession, L"ETC", L"LASTUSEDSESSION", text);
    return SaveFile(kSession);
}

bool CQXSessionStore::AddNewSession(const SessionInfo& info) {
    const QXString& key = info.m_strSessionKey;
    // SaveSession already writes the LIST entry and saves session.ini.
    bool saved = SaveSession(info, key);
    // RegisterGroup is the left operand, so it runs even when the first save failed; each file
    // gets its own save attempt.
    saved = RegisterGroup(info) && saved;
    QXString group = NormalizeGroup(info.m_strGroup);
    AddToGroup(group, key);
    Send(L"additem", AddItemText(key, info.m_strName, group));
    // Called last, after AddToGroup, so the selection index finds the new key.
    return RememberLastUsed(info, key) && saved;
}

bool CQXSessionStore::ApplyChange(const SessionInfo& info, const QXString& oldGroup) {
    const QXString& key = info.m_strSessionKey;
    QXString before = NormalizeGroup(oldGroup);
    QXString after = NormalizeGroup(info.m_strGroup);
    // The old entry is deleted and the new one appended in the list, even when the group is
    // unchanged. The map below mirrors that move.
    Send(L"delitem", DeleteItemText(key, before));
    Send(L"additem", AddItemText(key, info.m_strName, after));
    RemoveFromGroup(before, key);
    // Re-adding puts the key last in its group. For group A holding k1, k2, k3, changing k1 gives
    // k2, k3, k1 and selects "A`2".
    AddToGroup(after, key);
    Send(L"select", SelectText(after, key));
    // Both files are saved. RegisterGroup runs first, so its result is kept even if SaveSession
    // then fails.
    bool saved = RegisterGroup(info);
    return SaveSession(info, key) && saved;
}

void CQXSessionStore::AddToGroup(const QXString& group, const QXString& key) {
    m_groups[group].Add(key);
}

void CQXSessionStore::RemoveFromGroup(const QXString& group, const QXString& key) {
    // An unknown group is ignored, and only the first matching key is removed. A group left empty
    // stays in the map.
    auto it = m_groups.find(group);
    if (it == m_groups.end())
        return;
    QXStringArray& keys = it->second;
    for (size_t i = 0; i < keys.GetCount(); ++i) {
        if (keys[i] == key) {
            keys.RemoveAt(i);
            return;
        }
    }
}

int CQXSessionStore::IndexInGroup(const QXString& group, const QXString& key) const {
    auto it = m_groups.find(NormalizeGroup(group));
    if (it == m_groups.end())
        return 0;
    for (size_t i = 0; i < it->second.GetCount(); ++i) {
        if (it->second[i] == key)
            return static_cast<int>(i);
    }
    return 0;
}

QXString CQXSessionStore::NormalizeGroup(const QXString& group) {
    return group.IsEmpty() ? QXString(kNoGroup) : group;
}

QXString CQXSessionStore::ListGroup(const QXString& group) {
    QXString g = NormalizeGroup(group);
    // Empty and "None" both show as "Default" in the list; other names pass through unchanged.
    return g == kNoGroup ? QXString(kDefaultGroup) : g;
}

QXString CQXSessionStore::AddItemText(const QXString& key, const QXString& name,
                                      const QXString& group) {
    // Example: key "sfw_x", name "Web", empty group gives "sfw_x`Web`Default".
    return QXFormat(L"%s`%s`%s", key, name, ListGroup(group));
}

QXString CQXSessionStore::DeleteItemText(const QXString& key, const QXString& group) {
    return QXFormat(L"%s`%s", key, ListGroup(group));
}

QXString CQXSessionStore::SelectText(const QXString& group, const QXString& key) const {
    return QXFormat(L"%s`%d", ListGroup(group), IndexInGroup(group, key));
}

void CQXSessionStore::SaveWindowState(const SessionInfo& info, const QXRect& frame) {
    CEnvMng* env = CEnvMng::GetInstance();
    const QXString& key = info.m_strSessionKey;
    env->SetValue(kSession, key, L"LASTREMOTEPATH", info.m_strLastRemotePath);
    env->SetValue(kSession, key, L"LASTLOCALPATH", info.m_strLastLocalPath);
    env->SetInt(kSession, key, L"MLRCOLPOS", info.m_nMLRColPos);
    // Only values are set; nothing is saved to disk here.
    env->SetValue(kSession, key, L"SAVEFRAMEPOS", FormatFramePos(frame));
}

bool CQXSessionStore::ParseFramePos(const QXString& text, QXRect& rect) {
    QXStringArray parts;
    parts.Split(text, L"`");
    // Extra parts beyond four are ignored.
    if (parts.GetCount() < 4)
        return false;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        const std::wstring& s = parts[i].Std();
        wchar_t* end = nullptr;
        // wcstol skips leading white space and stops at the first non-digit, so "10px" reads as
        // 10. The part fails only when no digits are consumed.
        long n = std::wcstol(s.c_str(), &end, 10);
        if (s.empty() || end == s.c_str())
            return false;
        v[i] = static_cast<int>(n);
    }
    // `rect` is assigned before the size check, so the caller's rectangle is overwritten even when
    // false is returned.
    rect = {v[0], v[1], v[2], v[3]};
    // Example: "100`50`900`650" gives an 800 by 600 rectangle and true; "0`0`0`0" parses but
    // returns false.
    return rect.right > rect.left && rect.bottom > rect.top;
}

QXString CQXSessionStore::FormatFramePos(const QXRect& rect) {
    return QXFormat(L"%d`%d`%d`%d", rect.left, rect.top, rect.right, rect.bottom);
}

QXRect CQXSessionStore::DefaultFrameRect() {
    CEnvMng* env = CEnvMng::GetInstance();
    QXRect r;
    r.left = env->GetInt(kEnv, L"SESSION_FRAME", L"default_startx");
    r.top = env->GetInt(kEnv, L"SESSION_FRAME", L"default_starty");
    r.right = env->GetInt(kEnv, L"SESSION_FRAME", L"default_width");
    r.bottom = env->GetInt(kEnv, L"SESSION_FRAME", L"default_height");
    // These values are returned without any check, unlike a saved position.
    return r;
}

QXRect CQXSessionStore::SessionFrameRect(const QXString& framePos,
                                         const std::function<bool(const QXRect&)>& usable) {
    QXRect saved;
    // A null `usable` accepts any rectangle that parses; an empty text goes straight to the
    // default.
    if (!framePos.IsEmpty() && ParseFramePos(framePos, saved) && (!usable || usable(saved)))
        return saved;
    return DefaultFrameRect();
}
