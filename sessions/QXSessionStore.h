#pragma once
// CQXSessionStore: the saved sessions, their groups, the last used session and
// the window positions in the INI files that CEnvMng holds. It keeps the group
// map (group -> session keys in the order they were listed) and tells the
// launcher's session list what changed through a command callback taking the
// list's commands ("additem", "delitem", "select") and their text argument.
// Reads use the merged layer, writes the changed layer. UI thread only.

#include "QXContainers.h"
#include "QXSessionInfo.h"
#include "QXString.h"

#include <functional>

class CQXSessionStore {
public:
    // (command, value) -> the list's answer.
    using ListCommand = std::function<QXString(const QXString& command, const QXString& value)>;

    static const wchar_t* const kNoGroup;      // "None"
    static const wchar_t* const kDefaultGroup; // how the list shows "None"

    explicit CQXSessionStore(ListCommand list = nullptr);
    virtual ~CQXSessionStore() = default;
    void SetListCommand(ListCommand list) { m_list = std::move(list); }

    // A new record read from the session's section; the caller owns it.
    // `framePos` (optional) receives the SAVEFRAMEPOS text.
    static SessionInfo* LoadSession(const QXString& key, QXString* framePos = nullptr);
    // Writes the LIST entry and every field of the record, then saves "session.ini".
    // Like every operation below that saves a file: false when the file could not
    // be written (read-only, unreadable, folder not writable); the values stay in
    // memory and the next save tries again.
    static bool SaveSession(const SessionInfo& info, const QXString& key);
    // The saved-password fields of a session in session.ini, apart from the rest:
    // the keyring took the password over (PASSWORD emptied), or could not and the
    // scrambled text goes in. Writes only into a session that is still listed, and
    // only PASSWORD (USESAVEPASSWD stays as the user set it), then saves the file.
    static bool SavePasswordField(const QXString& key, const QXString& stored);
    // USESAVEPASSWD of a listed session (false for one that is gone).
    static bool IsPasswordSaved(const QXString& key);
    // Sets USESAVEPASSWD of a listed session and saves the file.
    static bool SetPasswordSaved(const QXString& key, bool save);
    // The stored (scrambled) PASSWORD text of the session.
    static QXString StoredPassword(const QXString& key);
    // Adds the record's group to GROUPLIST of "env.ini" when it is new, then saves "env.ini".
    static bool RegisterGroup(const SessionInfo& info);
    // GROUPLIST of "env.ini" in its stored order: the names "0001" up to CNT that
    // are really there, however large CNT claims to be.
    static QXStringArray LoadGroupList();
    // A fresh session key, "sfw_" and 16 random characters, not yet in LIST.
    static QXString MakeSessionKey();

    // Fills the list from LIST, then selects ETC/LASTUSEDSESSION.
    void LoadSessionList();
    // Removes the session from the files and the list; LASTUSEDSESSION stays.
    bool DeleteSession(const SessionInfo& info, const QXString& key);
    // Selects the session in the list and stores its selection text as LASTUSEDSESSION.
    bool RememberLastUsed(const SessionInfo& info, const QXString& key);

    // A new session whose window was created: stored, grouped, listed, remembered.
    bool AddNewSession(const SessionInfo& info);
    // A changed session: `oldGroup` is its group before the dialog ("None" for none).
    bool ApplyChange(const SessionInfo& info, const QXString& oldGroup);

    void AddToGroup(const QXString& group, const QXString& key);
    void RemoveFromGroup(const QXString& group, const QXString& key);
    // Position of the key in its group; 0 when the group or the key is absent.
    int IndexInGroup(const QXString& group, const QXString& key) const;
    const QXMap<QXString, QXStringArray>& GetGroupMap() const { return m_groups; }

    // Texts of the list commands. An empty group counts as "None", which the
    // list shows as "Default".
    static QXString NormalizeGroup(const QXString& group);
    static QXString ListGroup(const QXString& group);
    static QXString AddItemText(const QXString& key, const QXString& name, const QXString& group);
    static QXString DeleteItemText(const QXString& key, const QXString& group);
    QXString SelectText(const QXString& group, const QXString& key) const;

    // A closing session window's state: LASTREMOTEPATH, LASTLOCALPATH, MLRCOLPOS
    // and SAVEFRAMEPOS, written without saving the file (the launcher saves it).
    static void SaveWindowState(const SessionInfo& info, const QXRect& frame);

    // SAVEFRAMEPOS "l`t`r`b" -> rectangle; false when it has fewer than four numbers.
    static bool ParseFramePos(const QXString& text, QXRect& rect);
    static QXString FormatFramePos(const QXRect& rect);
    // SESSION_FRAME of "env.ini".
    static QXRect DefaultFrameRect();
    // The saved position when it parses and `usable` accepts it, else SESSION_FRAME.
    static QXRect SessionFrameRect(const QXString& framePos,
                                   const std::function<bool(const QXRect&)>& usable);

private:
    QXString Send(const wchar_t* command, const QXString& value);

    ListCommand m_list;
    QXMap<QXString, QXStringArray> m_groups;
};
