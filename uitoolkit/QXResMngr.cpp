/*
 * Loads and caches the program's resources: the colour table from the config folder, with built-in
 * colours for keys it lacks; image files from the res/img folder, cached by name; and desktop
 * icons for files and folders, numbered in the order they are first met. One instance is shared
 * through GetInstance until DeleteInstance. Colours are held as integers with red in the low byte,
 * green in the next and blue in the third, the layout both LoadColorTable and ToQColor use.
 */
#include "QXResMngr.h"

#include "QXDirMng.h"
#include "QXLogMng.h"

#include <QFileIconProvider>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QString>

#include <rapidjson/document.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

static QXResMngr* g_resMngr = nullptr;

// Created on first use; after DeleteInstance the next call makes a fresh one.
QXResMngr* QXResMngr::GetInstance() {
    if (!g_resMngr)
        g_resMngr = new QXResMngr();
    return g_resMngr;
}

void QXResMngr::DeleteInstance() {
    delete g_resMngr;
    g_resMngr = nullptr;
}

static QXString DefaultImageFolder() {
    // Empty when the module path is unknown, in which case GetImage loads nothing.
    QXString res = CQXDirMng::GetInstance()->JoinModulePath(L"res");
    if (res.IsEmpty())
        return QXString(L"");
    return QXJoinLocalPath(res, L"img");
}

QXResMngr::QXResMngr() : m_imageFolder(DefaultImageFolder()) {}

QXResMngr::QXResMngr(const QXString& imageFolder) : m_imageFolder(imageFolder) {}

QXResMngr::~QXResMngr() {
    // The cached pixmaps belong to the manager and are freed here.
    for (auto& entry : m_images)
        delete entry.second;
    m_images.RemoveAll();
    delete m_iconProvider;
}

QXString QXResMngr::GetColorTablePath() {
    QXString config = CQXDirMng::GetInstance()->JoinModulePath(L"config");
    if (config.IsEmpty())
        return QXString(L"");
    return QXJoinLocalPath(config, L"clrtbl_normal.json");
}

// Reads in 8 KB blocks until fread returns nothing; false for an empty path, a failed open or a
// read error.
static bool ReadWholeFile(const QXString& path, std::string& out) {
    CQXFile file;
    if (path.IsEmpty() || !file.Open(0, 1, path))
        return false;
    out.clear();
    char block[8192];
    size_t n;
    while ((n = fread(block, 1, sizeof block, file.GetStream())) > 0)
        out.append(block, n);
    bool ok = !ferror(file.GetStream());
    file.Close();
    return ok;
}

// Decimal text to integer as the C runtime reads it: leading blanks, a sign,
// digits up to the first other character; no digits reads as 0.
static long DecimalValue(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Digits after the value reaches 100000 are dropped, so long digit strings cannot
        // overflow; Channel clamps the result anyway.
        if (value < 100000)
            value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// " -5" reads as 0, "300" as 255 and "12abc" as 12.
static unsigned long Channel(const std::string& text) {
    long v = DecimalValue(text);
    return static_cast<unsigned long>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The scheme the program ships in config/clrtbl_normal.json, for the keys a
// missing or broken table does not give: without it every colour would read as
// black, and black text on black lists is invisible.
static const unsigned long kBuiltInColors[QXCLR_COUNT] = {
    0xF8F5F3, 0x4A3A2B, 0xF5E3D5, 0xFFFFFF, 0x362A1E, 0xF7E0CC, 0xE7DED6, 0xFCFBFA, 0x362B21,
    0xE6B07E, 0x372314, 0xFFFFFF, 0x362A1E, 0xF5E3D5, 0xFFFFFF, 0xFDF7F2, 0xF8E9DD, 0x362A1E,
    0xBAACA0, 0xD0864A, 0xFFFFFF, 0xF5F0EC, 0x756354, 0x362A1E, 0xFAEFE6, 0xB2682F, 0xFFFFFF};

unsigned long QXResMngr::BuiltInColor(int key) {
    return key >= 0 && key < QXCLR_COUNT ? kBuiltInColors[key] : 0;
}

// Expects {"list":[{"key":int,"rgb":"r:g:b"},...]}. Entries without an integer key or a string
// rgb, or with fewer than three colon-separated parts, are skipped, and extra parts are ignored.
// Values from an earlier load stay for keys this file does not set.
bool QXResMngr::LoadColorTable(const QXString& path) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        QXLogDebug(L"Color table not readable, built-in colours used [%s]", path);
        return false;
    }
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("list") ||
        !doc["list"].IsArray()) {
        QXLogDebug(L"Color table has no list, built-in colours used [%s]", path);
        return false;
    }
    for (const auto& entry : doc["list"].GetArray()) {
        if (!entry.IsObject() || !entry.HasMember("key") || !entry["key"].IsInt() ||
            !entry.HasMember("rgb") || !entry["rgb"].IsString())
            continue;
        std::string rgb(entry["rgb"].GetString(), entry["rgb"].GetStringLength());
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t colon; (colon = rgb.find(':', start)) != std::string::npos; start = colon + 1)
            parts.push_back(rgb.substr(start, colon - start));
        parts.push_back(rgb.substr(start));
        if (parts.size() < 3)
            continue;
        // "255:128:0" packs to 0x0080FF.
        unsigned long value =
            Channel(parts[0]) | (Channel(parts[1]) << 8) | (Channel(parts[2]) << 16);
        m_colors.SetAt(entry["key"].GetInt(), value);
    }
    // Only the keys 0 to QXCLR_COUNT-1 are counted; the table still counts as loaded when some are
    // missing, since GetColor falls back for them.
    int missing = 0;
    for (int key = 0; key < QXCLR_COUNT; ++key)
        missing += m_colors.Contains(key) ? 0 : 1;
    if (missing > 0)
        QXLogDebug(L"Color table lacks %d colours, built-in ones used [%s]", missing, path);
    return true;
}

unsigned long QXResMngr::GetColor(int key) const {
    unsigned long value = 0;
    // Keys that are neither in the table nor in the built-in range give 0, black.
    if (!m_colors.Lookup(key, value))
        value = BuiltInColor(key);
    return value;
}

QColor QXResMngr::ToQColor(unsigned long rgb) {
    return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>((rgb >> 16) & 0xFF));
}

const QPixmap* QXResMngr::GetImage(const QXString& name) {
    QPixmap* image = nullptr;
    if (m_images.Lookup(name, image))
        return image;
    // Failed loads are not cached, so every later call tries the file again.
    if (m_imageFolder.IsEmpty() || name.IsEmpty())
        return nullptr;
    QXString path = QXJoinLocalPath(m_imageFolder, name);
    auto* loaded = new QPixmap();
    if (!loaded->load(QString::fromStdWString(path.Std())) || loaded->isNull()) {
        QXLogDebug(L"Image not loaded [%s]", path);
        delete loaded;
        return nullptr;
    }
    // The map owns the pixmap until the destructor.
    m_images.SetAt(name, loaded);
    return loaded;
}

bool QXResMngr::LoadSystemImageList() {
    if (m_iconProvider)
        return true;
    // The desktop's icons need a GUI application (platform theme, style).
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QXLogDebug(L"Error Gettting SystemFileInfo!");
        return false;
    }
    m_iconProvider = new QFileIconProvider();
    return true;
}

// Returns a small index for the icon, or -1. Icons are shared by theme name: every folder gets the
// "folder" entry, and files whose MIME types use the same icon get the same index, which stays
// valid for the manager's life.
long QXResMngr::QueryShellIconIndex(const QXString& path, bool isFolder) {
    if (!LoadSystemImageList())
        return -1;
    QIcon icon;
    QString iconName;
    if (isFolder) {
        iconName = QStringLiteral("folder");
        icon = m_iconProvider->icon(QAbstractFileIconProvider::Folder);
    } else {
        // By name only: the path may be on the server, or not exist yet.
        QString name = QString::fromStdWString(path.Std());
        // Only the last path element is kept: "a/b/report.pdf" is looked up as "report.pdf", its
        // MIME icon tried first, then the generic one, then the provider's plain file icon.
        int sep = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
        name = name.mid(sep + 1);
        QMimeType mime = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        for (const QString& candidate : {mime.iconName(), mime.genericIconName()}) {
            if (!candidate.isEmpty() && QIcon::hasThemeIcon(candidate)) {
                iconName = candidate;
                icon = QIcon::fromTheme(candidate);
                break;
            }
        }
        if (icon.isNull()) {
            iconName = QStringLiteral("file");
            icon = m_iconProvider->icon(QAbstractFileIconProvider::File);
        }
    }
    if (icon.isNull())
        return -1;
    QXString key(iconName.toStdWString());
    long index = -1;
    if (m_systemIndex.Lookup(key, index))
        return index;
    index = static_cast<long>(m_systemIcons.size());
    m_systemIcons.Add(icon);
    m_systemIndex.SetAt(key, index);
    return index;
}

long QXResMngr::GetIconIndex(const QXString& path, const QXString& ext, bool isFile) {
    QXString key = isFile ? ext : QXString(L"folder");
    // Files are cached by extension and folders under one key; an empty extension and "exe" are
    // never cached, so those go to QueryShellIconIndex every time.
    bool cacheable = !key.IsEmpty() && !(isFile && key == L"exe");
    long index = -1;
    if (cacheable && m_iconCache.Lookup(key, index))
        return index;

    QXString query = path;
    if (isFile) {
        // With no path, a file is looked up by a made-up name carrying its extension.
        if (query.IsEmpty() && !ext.IsEmpty())
            query = QXFormat(L"file.%s", ext);
    } else {
        wchar_t last = query.IsEmpty() ? 0 : query[query.GetLength() - 1];
        // Folder queries always end in a path separator.
        if (last != L'/' && last != L'\\')
            query += qxplat::kPathSep;
    }
    index = QueryShellIconIndex(query, !isFile);
    if (index >= 0 && cacheable)
        m_iconCache.SetAt(key, index);
    return index;
}

QIcon QXResMngr::GetSystemIcon(long index) const {
    // -1 and out-of-range indexes give a null icon, and GetSmallIcon then gives a null pixmap.
    if (index < 0 || static_cast<size_t>(index) >= m_systemIcons.size())
        return QIcon();
    return m_systemIcons[static_cast<size_t>(index)];
}

QPixmap QXResMngr::GetSmallIcon(long index) const {
    QIcon icon = GetSystemIcon(index);
    if (icon.isNull())
        return QPixmap();
    // A square of kSmallIconSize pixels.
    return icon.pixmap(kSmallIconSize, kSmallIconSize);
}
