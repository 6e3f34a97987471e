#include "QXINIFile.h"

#include "QXDirMng.h"
#include "QXLogMng.h"

#include "QXPlatformFs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

const char kBOM[] = "\xEF\xBB\xBF";

std::wstring Fold(const std::wstring& s) {
    std::wstring f(s);
    for (wchar_t& c : f) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c + (L'a' - L'A'));
        else if (c >= 0x80)
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return f;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && Fold(a) == Fold(b);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::string Trim(const std::string& s) {
    return std::string(TrimView(s));
}

std::wstring Wide(std::string_view s) {
    return QXUTF8ToWide(s.data(), s.size());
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

// Whether the reader would change the value if it were written bare: blanks at
// its ends are trimmed, and a quoted text that needs its quotes loses them.
bool NeedsQuotes(std::string_view v) {
    size_t b = 0, e = v.size();
    for (;;) {
        if (e > b && (IsBlank(v[b]) || IsBlank(v[e - 1])))
            return true;
        if (e - b < 2 || v[b] != '"' || v[e - 1] != '"')
            return false;
        ++b;
        --e;
    }
}

std::string QuoteValue(const std::string& v) {
    return NeedsQuotes(v) ? "\"" + v + "\"" : v;
}

// The inverse of QuoteValue on a trimmed value; any other quotes stay.
std::string_view UnquoteValue(std::string_view t) {
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
        std::string_view inner = t.substr(1, t.size() - 2);
        if (NeedsQuotes(inner))
            return inner;
    }
    return t;
}

struct Line {
    enum Kind { Other, Header, Key, Removed } kind = Other;
    std::string raw;    // as in the file, without the line end
    std::wstring name;  // section name (Header) or key (Key), trimmed
    std::wstring value; // Key: everything after the first '=', trimmed and unquoted
};

// `keepRaw` false: only the parsed names and value are kept (a file that is
// only read is never written back).
Line ParseLine(std::string_view raw, bool keepRaw = true) {
    Line l;
    if (keepRaw)
        l.raw.assign(raw.data(), raw.size());
    std::string_view t = TrimView(raw);
    if (t.empty() || t[0] == ';' || t[0] == '#')
        return l;
    if (t[0] == '[') {
        size_t close = t.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            l.kind = Line::Header;
            l.name = Wide(TrimView(t.substr(1, close - 1)));
        }
        return l;
    }
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return l;
    std::string_view key = TrimView(t.substr(0, eq));
    if (key.empty())
        return l;
    l.kind = Line::Key;
    l.name = Wide(key);
    l.value = Wide(UnquoteValue(TrimView(t.substr(eq + 1))));
    return l;
}

// Edits mark lines Removed and put new keys in `added` rather than moving lines,
// so the indexes stay valid and an edit costs the same in a section of any size.
struct Section {
    Line header;
    bool removed = false;
    std::vector<Line> lines; // as read (and blank lines put after them)
    std::vector<Line> added; // new keys, written after the last key of `lines`
    std::unordered_map<std::wstring, size_t> addedKeys; // folded key -> added
    bool indexed = false;
    std::unordered_map<std::wstring, std::vector<size_t>> keyLines;

    void AddLine(Line l) {
        if (indexed && l.kind == Line::Key)
            keyLines[Fold(l.name)].push_back(lines.size());
        lines.push_back(std::move(l));
    }
    // Folded key -> indexes in `lines`; built when an edit first needs it, so
    // reading a file spends nothing on it.
    std::unordered_map<std::wstring, std::vector<size_t>>& KeyLines() {
        if (!indexed) {
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].kind == Line::Key)
                    keyLines[Fold(lines[i].name)].push_back(i);
            indexed = true;
        }
        return keyLines;
    }
    // One past the last key line of `lines`; 0 when none.
    size_t KeyEnd() const {
        for (size_t i = lines.size(); i > 0; --i)
            if (lines[i - 1].kind == Line::Key)
                return i;
        return 0;
    }
    template <class F> void ForEachLine(F f) const {
        // `added` goes after the last key, before the blank lines and comments
        // that usually belong to the next section.
        size_t end = KeyEnd();
        for (size_t i = 0; i < end; ++i)
            f(lines[i]);
        for (const Line& l : added)
            f(l);
        for (size_t i = end; i < lines.size(); ++i)
            f(lines[i]);
    }
};

// One INI file held as raw lines grouped by section, so that edits touch only
// their own lines and everything else is written back byte for byte.
struct IniDoc {
    bool exists = false;
    bool readFailed = false; // present but unreadable: must never be overwritten
    bool bom = false;
    bool finalEol = true;
    size_t readSize = 0;
    bool keepRaw = true;          // false for a file only read: its lines are not kept
    std::string eol = "\r\n";     // new files use the Windows line end
    Section preamble;             // lines before the first section
    std::deque<Section> sections; // a deque: sections never move once added
    // Folded name -> first section of that name; built when an edit needs it.
    bool named = false;
    std::unordered_map<std::wstring, size_t> byName;

    void Read(const QXString& path) {
        if (path.IsEmpty())
            return;
        FILE* f = qxplat::OpenStream(path.ToUTF8(), "rb");
        if (!f) {
            readFailed = errno != ENOENT && errno != ENOTDIR;
            return;
        }
        // Read in one piece: growing a large buffer step by step costs more than
        // the parse after many small allocations.
        std::string data;
        if (fseek(f, 0, SEEK_END) == 0) {
            long size = ftell(f);
            if (size > 0 && size < (1L << 28)) // a folder reports a nonsense size
                data.reserve(static_cast<size_t>(size));
            rewind(f);
        }
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            data.append(buf, n);
        readFailed = ferror(f) != 0;
        fclose(f);
        if (readFailed)
            return;
        exists = true;
        readSize = data.size();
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
        std::string_view all(data);
        while (pos < all.size()) {
            size_t nl = all.find('\n', pos);
            std::string_view raw;
            if (nl == std::string_view::npos) {
                raw = all.substr(pos);
                pos = all.size();
                finalEol = false;
            } else {
                raw = all.substr(pos, nl - pos);
                pos = nl + 1;
                if (!raw.empty() && raw.back() == '\r') {
                    raw.remove_suffix(1);
                    sawCRLF = true;
                } else {
                    sawLF = true;
                }
            }
            Add(ParseLine(raw, keepRaw));
        }
        if (sawCRLF)
            eol = "\r\n";
        else if (sawLF)
            eol = "\n";
    }

    Section& Last() {
        for (size_t i = sections.size(); i > 0; --i)
            if (!sections[i - 1].removed)
                return sections[i - 1];
        return preamble;
    }

    void Add(Line l) {
        if (l.kind == Line::Header) {
            if (named) {
                auto [it, added] = byName.emplace(Fold(l.name), sections.size());
                // A deleted section's name used anew. A new name points one past the
                // last section, which the push below makes.
                if (!added && sections[it->second].removed)
                    it->second = sections.size();
            }
            Section s;
            s.header = std::move(l);
            sections.push_back(std::move(s));
        } else {
            (sections.empty() ? preamble : sections.back()).AddLine(std::move(l));
        }
    }

    // First occurrence of a section (reads ignore repeats, as Windows does).
    Section* Find(const std::wstring& name) {
        if (!named) {
            for (size_t i = 0; i < sections.size(); ++i)
                byName.emplace(Fold(sections[i].header.name), i);
            named = true;
        }
        auto it = byName.find(Fold(name));
        if (it == byName.end() || sections[it->second].removed)
            return nullptr;
        return &sections[it->second];
    }

    // Whether the last line written so far has text (a new section then gets a
    // blank line before it).
    bool EndsWithText() {
        const Line* last = nullptr;
        const Section& s = Last();
        if (&s != &preamble)
            last = &s.header;
        s.ForEachLine([&](const Line& l) {
            if (l.kind != Line::Removed)
                last = &l;
        });
        return last && !Trim(last->raw).empty();
    }

    template <class F> void ForEachSection(F f) const {
        for (const Section& s : sections)
            if (!s.removed)
                f(s);
    }

    bool HoldsValueOf(const std::wstring& foldedKey) const {
        bool found = false;
        ForEachSection([&](const Section& s) {
            s.ForEachLine([&](const Line& l) {
                found = found ||
                        (l.kind == Line::Key && !l.value.empty() && SameName(l.name, foldedKey));
            });
        });
        return found;
    }

    std::string Serialize(size_t sizeHint) const {
        std::string out;
        out.reserve(sizeHint + sizeHint / 8 + 4096);
        if (bom)
            out += kBOM;
        bool first = true;
        auto put = [&](const Line& l) {
            if (l.kind == Line::Removed)
                return;
            if (!first)
                out += eol;
            out += l.raw;
            first = false;
        };
        preamble.ForEachLine(put);
        ForEachSection([&](const Section& s) {
            put(s.header);
            s.ForEachLine(put);
        });
        if (!first && finalEol)
            out += eol;
        return out;
    }
};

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
    std::string sec = OneLine(section), k = Trim(OneLine(key)), v = OneLine(value);
    Section* s = m_doc->Find(QXUTF8ToWide(Trim(sec)));
    if (!s) {
        // A blank line keeps a new section apart from what stands before it.
        if (m_doc->EndsWithText())
            m_doc->Last().AddLine(ParseLine(""));
        m_doc->Add(ParseLine("[" + sec + "]"));
        s = &m_doc->sections.back();
    }
    std::wstring wvalue = QXUTF8ToWide(v);
    std::wstring folded = Fold(QXUTF8ToWide(k));
    bool done = false;
    auto update = [&](Line& l, const std::string& prefix) {
        if (l.kind != Line::Key)
            return;
        if (done) { // a repeated key would shadow nothing but confuse the reader
            l.kind = Line::Removed;
            m_changed = true;
            return;
        }
        done = true;
        if (l.value != wvalue) {
            l = ParseLine(prefix + QuoteValue(v));
            m_changed = true;
        }
    };
    auto lines = s->KeyLines().find(folded);
    if (lines != s->KeyLines().end()) {
        for (size_t i : lines->second) {
            Line& l = s->lines[i];
            // Keep the line's own layout up to the value ("KEY = value" stays so).
            size_t at = l.raw.find('=') + 1;
            while (at < l.raw.size() && IsBlank(l.raw[at]))
                ++at;
            update(l, l.raw.substr(0, at));
        }
    }
    auto added = s->addedKeys.find(folded);
    if (added != s->addedKeys.end())
        update(s->added[added->second], k + "=");
    if (done)
        return;
    s->addedKeys[folded] = s->added.size();
    s->added.push_back(ParseLine(k + "=" + QuoteValue(v)));
    m_changed = true;
}

void CQXINIWriter::DeleteKey(const QXString& section, const QXString& key) {
    Section* s = m_doc->Find(section.Std());
    if (!s)
        return;
    std::wstring folded = Fold(key.Std());
    auto lines = s->KeyLines().find(folded);
    if (lines != s->KeyLines().end()) {
        for (size_t i : lines->second) {
            if (s->lines[i].kind == Line::Key) {
                s->lines[i].kind = Line::Removed;
                m_changed = true;
            }
        }
    }
    auto added = s->addedKeys.find(folded);
    if (added != s->addedKeys.end()) {
        s->added[added->second].kind = Line::Removed;
        s->addedKeys.erase(added);
        m_changed = true;
    }
}

void CQXINIWriter::DeleteSection(const QXString& section) {
    // Every occurrence: a later repeat would otherwise take the deleted one's place.
    if (!m_doc->Find(section.Std()))
        return;
    for (Section& s : m_doc->sections) {
        if (!s.removed && SameName(s.header.name, section.Std())) {
            s.removed = true;
            m_changed = true;
        }
    }
}

bool CQXINIWriter::Commit() {
    if (m_path.IsEmpty() || m_doc->readFailed)
        return false;
    std::string path = m_path.ToStdUTF8();
    // Scrambled passwords are for the user's eyes only, whatever mode the file had.
    bool secret = m_doc->HoldsValueOf(L"password");
    if (!m_changed) {
        qxplat::FileStatus st;
        if (secret && qxplat::GetFileStatus(path, true, st) && st.mode != 0600 &&
            (st.mode & 0222) != 0)
            return qxplat::SetMode(qxplat::ResolvePath(path), 0600);
        return true;
    }
    qxplat::ReplaceResult r =
        qxplat::ReplaceFileContent(path, m_doc->Serialize(m_doc->readSize), secret);
    if (r == qxplat::ReplaceResult::ReadOnly)
        QXLogDebug(L"INI file is read-only, left as it is [%s]", m_path);
    if (r != qxplat::ReplaceResult::Written)
        return false;
    m_changed = false;
    return true;
}

// ---------------------------------------------------------------------------

const QXINISection* CQXINILayer::FindSection(const QXString& section) const {
    auto n = m_names.find(Fold(section.Std()));
    return n == m_names.end() ? nullptr : &n->second.section->second;
}

const QXString* CQXINILayer::Find(const QXString& section, const QXString& key) const {
    return FindFolded(Fold(section.Std()), Fold(key.Std()));
}

const QXString* CQXINILayer::FindFolded(const std::wstring& section,
                                        const std::wstring& key) const {
    auto n = m_names.find(section);
    if (n == m_names.end())
        return nullptr;
    auto k = n->second.keys.find(key);
    return k == n->second.keys.end() ? nullptr : &k->second.entry->second;
}

CQXINILayer::Names& CQXINILayer::SectionNames(const QXString& section) {
    auto n = m_names.try_emplace(Fold(section.Std()));
    if (n.second)
        n.first->second.section = m_table.emplace(section, QXINISection()).first;
    return n.first->second;
}

void CQXINILayer::SetIn(Names& n, const QXString& key, const QXString& value, unsigned mark) {
    auto k = n.keys.try_emplace(Fold(key.Std()));
    Key& entry = k.first->second;
    if (k.second) {
        entry.entry = n.section->second.emplace(key, value).first;
    } else if (mark != 0 && entry.mark == mark) {
        return; // repeated within one SetFirst: the first line counts
    } else {
        entry.entry->second = value;
    }
    entry.mark = mark;
}

void CQXINILayer::Set(const QXString& section, const QXString& key, const QXString& value) {
    SetIn(SectionNames(section), key, value, 0);
}

void CQXINILayer::SetFirst(const QXString& section,
                           const std::vector<std::pair<QXString, QXString>>& values) {
    Names& n = SectionNames(section);
    unsigned mark = ++m_mark == 0 ? ++m_mark : m_mark;
    for (const auto& kv : values)
        SetIn(n, kv.first, kv.second, mark);
}

QXString CQXINILayer::EraseKey(const QXString& section, const QXString& key) {
    Names& n = SectionNames(section);
    auto k = n.keys.find(Fold(key.Std()));
    if (k != n.keys.end()) {
        n.section->second.erase(k->second.entry);
        n.keys.erase(k);
    }
    return n.section->first;
}

void CQXINILayer::EraseSection(const QXString& section) {
    auto n = m_names.find(Fold(section.Std()));
    if (n == m_names.end())
        return;
    m_table.erase(n->second.section);
    m_names.erase(n);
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
    bool logging = CQXLogMng::GetInstance()->IsEnabled();
    std::vector<std::pair<QXString, QXString>> values;
    for (const QXString& path : paths) {
        IniDoc doc;
        doc.keepRaw = false;
        doc.Read(path);
        std::set<std::wstring> seenSections;
        for (Section& s : doc.sections) {
            if (s.header.name.empty() || !seenSections.insert(Fold(s.header.name)).second)
                continue;
            values.clear();
            int i = 0;
            for (Line& l : s.lines) {
                if (l.kind != Line::Key)
                    continue;
                bool secret = logging && SameName(l.name, L"PASSWORD");
                values.emplace_back(QXString(std::move(l.name)), QXString(std::move(l.value)));
                if (logging)
                    QXLogDebug(L"[%d][%s=%s]", i, values.back().first,
                               secret ? QXString(L"***") : values.back().second);
                ++i;
            }
            m_loaded.SetFirst(QXString(s.header.name), values);
        }
    }
}

bool CQXINIFileMng::Save(const QXString& fileName) {
    m_saveFailed = false;
    if (m_changed.IsEmpty())
        return false;
    QXString path = CQXDirMng::GetInstance()->GetSubPath(L"user", fileName, true);
    if (path.IsEmpty()) {
        m_saveFailed = true;
        return false;
    }
    CQXINIWriter writer(path);
    // Deletions first, so a value set after a deletion survives it.
    for (const auto& sec : m_pendingSectionDeletes)
        writer.DeleteSection(sec);
    for (const auto& entry : m_pendingKeyDeletes)
        for (const auto& key : entry.second)
            writer.DeleteKey(entry.first, key);
    for (const auto& sec : m_changed.Table())
        for (const auto& kv : sec.second)
            writer.WriteString(sec.first, kv.first, kv.second);
    if (!writer.Commit()) {
        m_saveFailed = true;
        return false; // deletions stay pending for the next Save
    }
    m_pendingKeyDeletes.RemoveAll();
    m_pendingSectionDeletes.RemoveAll();
    return true;
}

bool CQXINIFileMng::IsHidden(const QXString& section, const QXString& key) const {
    return IsHiddenFolded(Fold(section.Std()), Fold(key.Std()));
}

bool CQXINIFileMng::IsHiddenFolded(const std::wstring& section, const std::wstring& key) const {
    if (m_deletedSections.empty() && m_deletedKeys.empty())
        return false;
    return m_deletedSections.count(section) || m_deletedKeys.count(QXINIKey(section, key));
}

QXString CQXINIFileMng::GetValue(const QXString& section, const QXString& key, int layer) const {
    const std::wstring s = Fold(section.Std()), k = Fold(key.Std());
    const QXString* value = nullptr;
    switch (layer) {
    case 0:
        value = m_changed.FindFolded(s, k);
        if (value && !value->IsEmpty())
            return *value;
        value = IsHiddenFolded(s, k) ? nullptr : m_loaded.FindFolded(s, k);
        break;
    case 1:
        value = m_loaded.FindFolded(s, k);
        break;
    case 2:
        value = m_changed.FindFolded(s, k);
        break;
    default:
        break;
    }
    return value ? *value : QXString(L"");
}

void CQXINIFileMng::SetValue(const QXString& section, const QXString& key, const QXString& value,
                             int layer) {
    if (layer == 1)
        m_loaded.Set(section, key, value);
    else if (layer == 2)
        m_changed.Set(section, key, value);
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
    m_pendingKeyDeletes[m_changed.EraseKey(section, key)].Add(key);
    m_deletedKeys.insert(QXINIKey(Fold(section.Std()), Fold(key.Std())));
}

void CQXINIFileMng::DeleteSection(const QXString& section, int layer) {
    if (layer != 2)
        return;
    m_changed.EraseSection(section);
    m_pendingSectionDeletes.Add(section);
    m_deletedSections.insert(Fold(section.Std()));
}

// Names of two lists merged in map order; a name of `over` that `base` holds in
// another case takes the place of that one.
static QXStringArray MergeNames(const std::vector<QXString>& base,
                                const std::vector<QXString>& over) {
    QXMap<QXString, bool> merged;
    std::unordered_map<std::wstring, QXString> spelling;
    for (const QXString& n : base) {
        merged[n] = true;
        spelling.emplace(Fold(n.Std()), n);
    }
    for (const QXString& n : over) {
        auto known = spelling.find(Fold(n.Std()));
        merged[known == spelling.end() ? n : known->second] = true;
    }
    QXStringArray out;
    for (const auto& n : merged)
        out.Add(n.first);
    return out;
}

QXStringArray CQXINIFileMng::GetKeys(const QXString& section, int layer) const {
    QXStringArray out;
    const QXINISection* changed = m_changed.FindSection(section);
    const QXINISection* loaded = m_loaded.FindSection(section);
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
    std::vector<QXString> base, over;
    if (loaded)
        for (const auto& kv : *loaded)
            if (!IsHidden(section, kv.first))
                base.push_back(kv.first);
    if (changed)
        for (const auto& kv : *changed)
            over.push_back(kv.first);
    return MergeNames(base, over);
}

QXStringArray CQXINIFileMng::GetSections(int layer) const {
    QXStringArray out;
    if (layer == 1 || layer == 2) {
        for (const auto& s : (layer == 1 ? m_loaded : m_changed).Table())
            out.Add(s.first);
        return out;
    }
    if (layer != 0)
        return out;
    std::vector<QXString> base, over;
    for (const auto& s : m_loaded.Table())
        if (!m_deletedSections.count(Fold(s.first.Std())))
            base.push_back(s.first);
    for (const auto& s : m_changed.Table())
        over.push_back(s.first);
    return MergeNames(base, over);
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
