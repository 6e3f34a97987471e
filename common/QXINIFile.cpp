#include "QXINIFile.h"

#include "QXDirMng.h"
#include "QXLogMng.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kBOM[] = "\xEF\xBB\xBF";

std::wstring Fold(const std::wstring& s) {
    std::wstring f(s);
    for (wchar_t& c : f)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return f;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && Fold(a) == Fold(b);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// A line break inside a name or value would start a new line in the file
// (a value could then forge keys or sections), so it is written as a blank.
std::string OneLine(const QXString& text) {
    std::string s = text.ToStdUTF8();
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

struct Line {
    enum Kind { Other, Header, Key } kind = Other;
    std::string raw;    // as in the file, without the line end
    std::wstring name;  // section name (Header) or key (Key), trimmed
    std::wstring value; // Key: everything after the first '=', trimmed
};

Line ParseLine(const std::string& raw) {
    Line l;
    l.raw = raw;
    std::string t = Trim(raw);
    if (t.empty() || t[0] == ';' || t[0] == '#')
        return l;
    if (t[0] == '[') {
        size_t close = t.rfind(']');
        if (close != std::string::npos && close > 0) {
            l.kind = Line::Header;
            l.name = QXUTF8ToWide(Trim(t.substr(1, close - 1)));
        }
        return l;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos)
        return l;
    std::string key = Trim(t.substr(0, eq));
    if (key.empty())
        return l;
    l.kind = Line::Key;
    l.name = QXUTF8ToWide(key);
    l.value = QXUTF8ToWide(Trim(t.substr(eq + 1)));
    return l;
}

struct Section {
    Line header;
    std::vector<Line> lines;
};

// One INI file held as raw lines grouped by section, so that edits touch only
// their own lines and everything else is written back byte for byte.
struct IniDoc {
    bool exists = false;
    bool readFailed = false; // present but unreadable: must never be overwritten
    bool bom = false;
    bool finalEol = true;
    std::string eol = "\r\n";   // new files use the Windows line end
    std::vector<Line> preamble; // lines before the first section
    std::vector<Section> sections;

    void Read(const QXString& path) {
        if (path.IsEmpty())
            return;
        FILE* f = fopen(path.ToUTF8(), "rb");
        if (!f) {
            readFailed = errno != ENOENT && errno != ENOTDIR;
            return;
        }
        std::string data;
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            data.append(buf, n);
        readFailed = ferror(f) != 0;
        fclose(f);
        if (readFailed)
            return;
        exists = true;
        Parse(data);
    }

    void Parse(const std::string& data) {
        size_t pos = 0;
        if (data.compare(0, 3, kBOM) == 0) {
            bom = true;
            pos = 3;
        }
        bool sawLF = false, sawCRLF = false;
        finalEol = true;
        while (pos < data.size()) {
            size_t nl = data.find('\n', pos);
            std::string raw;
            if (nl == std::string::npos) {
                raw = data.substr(pos);
                pos = data.size();
                finalEol = false;
            } else {
                raw = data.substr(pos, nl - pos);
                pos = nl + 1;
                if (!raw.empty() && raw.back() == '\r') {
                    raw.pop_back();
                    sawCRLF = true;
                } else {
                    sawLF = true;
                }
            }
            Add(ParseLine(raw));
        }
        if (sawCRLF)
            eol = "\r\n";
        else if (sawLF)
            eol = "\n";
    }

    void Add(Line l) {
        if (l.kind == Line::Header) {
            Section s;
            s.header = std::move(l);
            sections.push_back(std::move(s));
        } else if (sections.empty()) {
            preamble.push_back(std::move(l));
        } else {
            sections.back().lines.push_back(std::move(l));
        }
    }

    // First occurrence of a section (reads ignore repeats, as Windows does).
    Section* Find(const std::wstring& name) {
        std::wstring f = Fold(name);
        for (Section& s : sections)
            if (s.header.name.size() == f.size() && Fold(s.header.name) == f)
                return &s;
        return nullptr;
    }

    std::string Serialize() const {
        std::string out;
        if (bom)
            out += kBOM;
        bool first = true;
        auto put = [&](const Line& l) {
            if (!first)
                out += eol;
            out += l.raw;
            first = false;
        };
        for (const Line& l : preamble)
            put(l);
        for (const Section& s : sections) {
            put(s.header);
            for (const Line& l : s.lines)
                put(l);
        }
        if (!first && finalEol)
            out += eol;
        return out;
    }
};

// Writes the bytes to a temporary file beside the target and renames it over
// the target, so a crash leaves either the old file or the new one.
bool ReplaceFile(const std::string& target, const std::string& bytes) {
    std::string path = target;
    if (char* real = realpath(target.c_str(), nullptr)) { // write through a symbolic link
        path = real;
        free(real);
    }
    struct stat st {};
    bool existed = stat(path.c_str(), &st) == 0;
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data()); // created 0600: new files may hold scrambled passwords
    if (fd < 0)
        return false;
    if (existed)
        (void)fchmod(fd, st.st_mode & 07777);
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        ok = w > 0;
        if (ok)
            done += static_cast<size_t>(w);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(name.data(), path.c_str()) == 0;
    if (!ok)
        unlink(name.data());
    return ok;
}

// Exact name first, then the same name in another case (the files are matched
// without regard to case).
template <class V>
typename QXMap<QXString, V>::const_iterator FindName(const QXMap<QXString, V>& map,
                                                     const QXString& name) {
    auto it = map.find(name);
    if (it != map.end())
        return it;
    std::wstring f = Fold(name.Std());
    for (it = map.begin(); it != map.end(); ++it)
        if (it->first.GetLength() == f.size() && Fold(it->first.Std()) == f)
            return it;
    return map.end();
}

// The spelling under which a name is already stored, or the name itself.
template <class V> QXString StoredName(const QXMap<QXString, V>& map, const QXString& name) {
    auto it = FindName(map, name);
    return it == map.end() ? name : it->first;
}

bool Lookup(const QXINITable& table, const QXString& section, const QXString& key,
            QXString& value) {
    auto s = FindName(table, section);
    if (s == table.end())
        return false;
    auto k = FindName(s->second, key);
    if (k == s->second.end())
        return false;
    value = k->second;
    return true;
}

void Store(QXINITable& table, const QXString& section, const QXString& key, const QXString& value) {
    QXINISection& s = table[StoredName(table, section)];
    s[StoredName(s, key)] = value;
}

// _wtoi: leading blanks, an optional sign, decimal digits; clamped to int.
int ToInt(const QXString& text) {
    long long v = wcstoll(text.GetString(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

} // namespace

// ---------------------------------------------------------------------------

CQXEnvMng* CQXEnvMng::GetInstance() {
    static CQXEnvMng* instance = new CQXEnvMng();
    return instance;
}

bool CQXEnvMng::GetSectionNames(const QXString& path, QXStringArray& names) {
    names.RemoveAll();
    IniDoc doc;
    doc.Read(path);
    std::set<std::wstring> seen;
    for (const Section& s : doc.sections)
        if (!s.header.name.empty() && seen.insert(Fold(s.header.name)).second)
            names.Add(QXString(s.header.name));
    return true;
}

bool CQXEnvMng::GetSection(const QXString& section, const QXString& path, QXStringArray& lines) {
    lines.RemoveAll();
    IniDoc doc;
    doc.Read(path);
    if (const Section* s = doc.Find(section.Std()))
        for (const Line& l : s->lines)
            if (l.kind == Line::Key)
                lines.Add(QXString(l.name + L"=" + l.value));
    return true;
}

// ---------------------------------------------------------------------------

struct CQXINIWriter::Doc : IniDoc {};

CQXINIWriter::CQXINIWriter(const QXString& path) : m_path(path), m_doc(std::make_shared<Doc>()) {
    m_doc->Read(path);
}

void CQXINIWriter::WriteString(const QXString& section, const QXString& key,
                               const QXString& value) {
    std::string sec = OneLine(section), k = OneLine(key), v = OneLine(value);
    Section* s = m_doc->Find(QXUTF8ToWide(sec));
    if (!s) {
        // A blank line keeps a new section apart from what stands before it.
        bool hasText = !m_doc->preamble.empty() || !m_doc->sections.empty();
        if (hasText) {
            const Line& last = m_doc->sections.empty() ? m_doc->preamble.back()
                               : m_doc->sections.back().lines.empty()
                                   ? m_doc->sections.back().header
                                   : m_doc->sections.back().lines.back();
            if (!Trim(last.raw).empty())
                m_doc->Add(ParseLine(""));
        }
        m_doc->Add(ParseLine("[" + sec + "]"));
        s = &m_doc->sections.back();
    }
    std::wstring wkey = QXUTF8ToWide(Trim(k));
    std::wstring wvalue = QXUTF8ToWide(Trim(v));
    bool done = false;
    for (size_t i = 0; i < s->lines.size();) {
        Line& l = s->lines[i];
        if (l.kind != Line::Key || !SameName(l.name, wkey)) {
            ++i;
            continue;
        }
        if (done) { // a repeated key would shadow nothing but confuse the reader
            s->lines.erase(s->lines.begin() + static_cast<long>(i));
            m_changed = true;
            continue;
        }
        done = true;
        if (l.value != wvalue) {
            // Keep the line's own layout up to the value ("KEY = value" stays so).
            size_t eq = l.raw.find('=');
            size_t at = eq + 1;
            while (at < l.raw.size() && IsBlank(l.raw[at]))
                ++at;
            l = ParseLine(l.raw.substr(0, at) + v);
            m_changed = true;
        }
        ++i;
    }
    if (done)
        return;
    // After the section's last key (or its header), before trailing blanks and
    // comments that usually belong to the next section.
    size_t at = 0;
    for (size_t i = 0; i < s->lines.size(); ++i)
        if (s->lines[i].kind == Line::Key)
            at = i + 1;
    s->lines.insert(s->lines.begin() + static_cast<long>(at), ParseLine(Trim(k) + "=" + v));
    m_changed = true;
}

void CQXINIWriter::DeleteKey(const QXString& section, const QXString& key) {
    Section* s = m_doc->Find(section.Std());
    if (!s)
        return;
    for (size_t i = 0; i < s->lines.size();) {
        if (s->lines[i].kind == Line::Key && SameName(s->lines[i].name, key.Std())) {
            s->lines.erase(s->lines.begin() + static_cast<long>(i));
            m_changed = true;
        } else {
            ++i;
        }
    }
}

void CQXINIWriter::DeleteSection(const QXString& section) {
    // Every occurrence: a later repeat would otherwise take the deleted one's place.
    auto& all = m_doc->sections;
    for (size_t i = 0; i < all.size();) {
        if (SameName(all[i].header.name, section.Std())) {
            all.erase(all.begin() + static_cast<long>(i));
            m_changed = true;
        } else {
            ++i;
        }
    }
}

bool CQXINIWriter::Commit() {
    if (m_path.IsEmpty() || m_doc->readFailed)
        return false;
    if (!m_changed)
        return true;
    if (!ReplaceFile(m_path.ToStdUTF8(), m_doc->Serialize()))
        return false;
    m_changed = false;
    return true;
}

// ---------------------------------------------------------------------------

QXString CQXINIFileMng::ConfigPath(const QXString& fileName) {
    return CQXDirMng::GetInstance()->GetSubPath(L"config", fileName, false);
}

QXString CQXINIFileMng::UserPath(const QXString& fileName) {
    return CQXDirMng::GetInstance()->GetSubPath(L"user", fileName, false);
}

void CQXINIFileMng::Load(const QXString& fileName) {
    const QXString paths[] = {ConfigPath(fileName), UserPath(fileName)};
    for (const QXString& path : paths) {
        IniDoc doc;
        doc.Read(path);
        std::set<std::wstring> seenSections;
        for (const Section& s : doc.sections) {
            if (s.header.name.empty() || !seenSections.insert(Fold(s.header.name)).second)
                continue;
            QXString section(s.header.name);
            std::set<std::wstring> seenKeys;
            int i = 0;
            for (const Line& l : s.lines) {
                if (l.kind != Line::Key)
                    continue;
                QXString key(l.name), value(l.value);
                QXLogDebug(L"[%d][%s=%s]", i++, key,
                           SameName(l.name, L"PASSWORD") ? QXString(L"***") : value);
                // Within one file the first line of a key counts, as Windows reads it.
                if (seenKeys.insert(Fold(l.name)).second)
                    Store(m_loaded, section, key, value);
            }
        }
    }
}

bool CQXINIFileMng::Save(const QXString& fileName) {
    QXString path = CQXDirMng::GetInstance()->GetSubPath(L"user", fileName, true);
    if (path.IsEmpty() || m_changed.empty())
        return false;
    CQXINIWriter writer(path);
    // Deletions first, so a value set after a deletion survives it.
    for (const auto& sec : m_pendingSectionDeletes)
        writer.DeleteSection(sec);
    for (const auto& entry : m_pendingKeyDeletes)
        for (const auto& key : entry.second)
            writer.DeleteKey(entry.first, key);
    for (const auto& sec : m_changed)
        for (const auto& kv : sec.second)
            writer.WriteString(sec.first, kv.first, kv.second);
    if (!writer.Commit())
        return false; // deletions stay pending for the next Save
    m_pendingKeyDeletes.RemoveAll();
    m_pendingSectionDeletes.RemoveAll();
    return true;
}

bool CQXINIFileMng::IsHidden(const QXString& section, const QXString& key) const {
    std::wstring s = Fold(section.Std());
    return m_deletedSections.count(s) || m_deletedKeys.count(QXINIKey(s, Fold(key.Std())));
}

QXString CQXINIFileMng::GetValue(const QXString& section, const QXString& key, int layer) const {
    QXString value;
    switch (layer) {
    case 0:
        if (Lookup(m_changed, section, key, value) && !value.IsEmpty())
            return value;
        if (!IsHidden(section, key) && Lookup(m_loaded, section, key, value))
            return value;
        break;
    case 1:
        if (Lookup(m_loaded, section, key, value))
            return value;
        break;
    case 2:
        if (Lookup(m_changed, section, key, value))
            return value;
        break;
    default:
        break;
    }
    return QXString(L"");
}

void CQXINIFileMng::SetValue(const QXString& section, const QXString& key, const QXString& value,
                             int layer) {
    if (layer == 1)
        Store(m_loaded, section, key, value);
    else if (layer == 2)
        Store(m_changed, section, key, value);
}

int CQXINIFileMng::GetInt(const QXString& section, const QXString& key, int layer) const {
    return ToInt(GetValue(section, key, layer));
}

void CQXINIFileMng::SetInt(const QXString& section, const QXString& key, int value, int layer) {
    SetValue(section, key, QXFormat(L"%d", value), layer);
}

bool CQXINIFileMng::GetBool(const QXString& section, const QXString& key, int layer) const {
    return GetValue(section, key, layer) == L"1";
}

void CQXINIFileMng::SetBool(const QXString& section, const QXString& key, bool value, int layer) {
    SetValue(section, key, QXString(value ? L"1" : L"0"), layer);
}

void CQXINIFileMng::DeleteKey(const QXString& section, const QXString& key, int layer) {
    if (layer != 2)
        return;
    QXString sec = StoredName(m_changed, section);
    QXINISection& s = m_changed[sec];
    auto k = FindName(s, key);
    if (k != s.end())
        s.erase(k);
    QXStringArray& keys = m_pendingKeyDeletes[sec];
    keys.Add(key);
    m_deletedKeys.insert(QXINIKey(Fold(section.Std()), Fold(key.Std())));
}

void CQXINIFileMng::DeleteSection(const QXString& section, int layer) {
    if (layer != 2)
        return;
    auto it = FindName(m_changed, section);
    if (it != m_changed.end())
        m_changed.erase(it);
    m_pendingSectionDeletes.Add(section);
    m_deletedSections.insert(Fold(section.Std()));
}

QXStringArray CQXINIFileMng::GetKeys(const QXString& section, int layer) const {
    QXStringArray out;
    const QXINISection* changed = nullptr;
    const QXINISection* loaded = nullptr;
    auto c = FindName(m_changed, section);
    if (c != m_changed.end())
        changed = &c->second;
    auto l = FindName(m_loaded, section);
    if (l != m_loaded.end())
        loaded = &l->second;
    if (layer == 1 || layer == 2) {
        const QXINISection* s = layer == 1 ? loaded : changed;
        if (s)
            for (const auto& kv : *s)
                out.Add(kv.first);
        return out;
    }
    if (layer != 0)
        return out;
    // Merged: the changed keys and the loaded ones not deleted since, in map order.
    QXINISection merged;
    if (loaded)
        for (const auto& kv : *loaded)
            if (!IsHidden(section, kv.first))
                merged[kv.first] = kv.second;
    if (changed)
        for (const auto& kv : *changed)
            merged[StoredName(merged, kv.first)] = kv.second;
    for (const auto& kv : merged)
        out.Add(kv.first);
    return out;
}

QXStringArray CQXINIFileMng::GetSections(int layer) const {
    QXStringArray out;
    if (layer == 1 || layer == 2) {
        for (const auto& s : layer == 1 ? m_loaded : m_changed)
            out.Add(s.first);
        return out;
    }
    if (layer != 0)
        return out;
    QXMap<QXString, bool> merged;
    for (const auto& s : m_loaded)
        if (!m_deletedSections.count(Fold(s.first.Std())))
            merged[s.first] = true;
    for (const auto& s : m_changed)
        merged[StoredName(merged, s.first)] = true;
    for (const auto& s : merged)
        out.Add(s.first);
    return out;
}

// ---------------------------------------------------------------------------

namespace {
CEnvMng* g_envMng = nullptr;
}

CEnvMng* CEnvMng::GetInstance() {
    if (!g_envMng)
        g_envMng = new CEnvMng();
    return g_envMng;
}

void CEnvMng::DeleteInstance() {
    delete g_envMng;
    g_envMng = nullptr;
}

const wchar_t* CEnvMng::FileName(int id) {
    switch (id) {
    case ENV_INI:
        return L"env.ini";
    case NET_INI:
        return L"net.ini";
    case SESSION_INI:
        return L"session.ini";
    default:
        return nullptr;
    }
}

CEnvMng::CEnvMng() {
    for (int id = ENV_INI; id <= SESSION_INI; ++id) {
        CQXINIFileMng* file = new CQXINIFileMng();
        file->Load(FileName(id));
        m_files.SetAt(id, file);
        // The log switch in env.ini takes effect before the other files load.
        if (id == ENV_INI && file->GetValue(L"LOG", L"ENABLE", 0) == L"1")
            CQXLogMng::GetInstance()->SetEnabled(true);
    }
}

CEnvMng::~CEnvMng() {
    for (auto& f : m_files) {
        f.second->Save(FileName(f.first));
        delete f.second;
    }
    m_files.RemoveAll();
}

CQXINIFileMng* CEnvMng::GetManager(int id) const {
    CQXINIFileMng* file = nullptr;
    return m_files.Lookup(id, file) ? file : nullptr;
}

QXString CEnvMng::GetValue(int id, const QXString& section, const QXString& key) const {
    CQXINIFileMng* f = GetManager(id);
    return f ? f->GetValue(section, key, 0) : QXString(L"");
}

void CEnvMng::SetValue(int id, const QXString& section, const QXString& key,
                       const QXString& value) {
    if (CQXINIFileMng* f = GetManager(id))
        f->SetValue(section, key, value, 2);
}

int CEnvMng::GetInt(int id, const QXString& section, const QXString& key) const {
    CQXINIFileMng* f = GetManager(id);
    return f ? f->GetInt(section, key, 0) : 0;
}

void CEnvMng::SetInt(int id, const QXString& section, const QXString& key, int value) {
    if (CQXINIFileMng* f = GetManager(id))
        f->SetInt(section, key, value, 2);
}

bool CEnvMng::GetBool(int id, const QXString& section, const QXString& key) const {
    CQXINIFileMng* f = GetManager(id);
    return f ? f->GetBool(section, key, 0) : false;
}

void CEnvMng::SetBool(int id, const QXString& section, const QXString& key, bool value) {
    if (CQXINIFileMng* f = GetManager(id))
        f->SetBool(section, key, value, 2);
}

void CEnvMng::DeleteKey(int id, const QXString& section, const QXString& key) {
    if (CQXINIFileMng* f = GetManager(id))
        f->DeleteKey(section, key, 2);
}

QXStringArray CEnvMng::GetKeys(int id, const QXString& section) const {
    CQXINIFileMng* f = GetManager(id);
    return f ? f->GetKeys(section, 0) : QXStringArray();
}
