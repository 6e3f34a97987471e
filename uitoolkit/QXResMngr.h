#pragma once
// QXResMngr: where the windows take their colours, PNG images and the desktop's
// small file icons from. Colours come from the table "config/clrtbl_normal.json",
// images from the folder "res/img" beside the executable; both are files, nothing
// is compiled in. Images and icons load lazily and stay cached until the manager
// is destroyed. The launcher owns the process-wide instance (GetInstance /
// DeleteInstance). UI thread only.

#include "QXColorKeys.h"
#include "QXContainers.h"
#include "QXString.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QFileIconProvider;

class QXResMngr {
public:
    static constexpr int kSmallIconSize = 16;

    static QXResMngr* GetInstance();
    static void DeleteInstance();

    // Images from <program folder>/res/img.
    QXResMngr();
    // Images from another folder.
    explicit QXResMngr(const QXString& imageFolder);
    virtual ~QXResMngr();
    QXResMngr(const QXResMngr&) = delete;
    QXResMngr& operator=(const QXResMngr&) = delete;

    // "<program folder>/config/clrtbl_normal.json".
    static QXString GetColorTablePath();
    // Reads {"list":[{"key":n,"rgb":"r:g:b"},...]} into the table. Entries without
    // an integer key or three ':'-separated parts are skipped; numbers are read as
    // decimal and held to 0..255. False when the file cannot be read, is not JSON
    // or has no "list" array (the table then keeps what it had).
    bool LoadColorTable(const QXString& path);
    bool HasColor(int key) const { return m_colors.Contains(key); }
    // The colour as the platform packs it (red | green << 8 | blue << 16). A key
    // of QXColorKey that the table does not hold (no table, a broken one, an
    // entry missing) gives the built-in scheme's colour; any other key black.
    // A load that leaves keys to the built-in scheme says so in one log line.
    unsigned long GetColor(int key) const;
    static unsigned long BuiltInColor(int key);
    QColor GetQColor(int key) const { return ToQColor(GetColor(key)); }
    size_t GetColorCount() const { return m_colors.GetCount(); }
    static QColor ToQColor(unsigned long rgb);

    const QXString& GetImageFolder() const { return m_imageFolder; }
    // The image of that file name, loaded once; null when the file is missing or
    // not an image (a later call tries again).
    const QPixmap* GetImage(const QXString& name);

    // Prepares the desktop's icon source; false (and a log line) when there is
    // no GUI application to ask.
    bool LoadSystemImageList();
    // Index of the small icon for a file or folder; -1 when none can be had.
    // Folders share the key "folder", files are cached by extension; an empty
    // extension and "exe" are asked anew every time. `path` may be a server path:
    // only its name is looked at, the file itself is never touched.
    long GetIconIndex(const QXString& path, const QXString& ext, bool isFile);
    // The icon behind an index (null icon for a bad index).
    QIcon GetSystemIcon(long index) const;
    QPixmap GetSmallIcon(long index) const;
    size_t GetSystemIconCount() const { return m_systemIcons.size(); }

protected:
    // Asks the desktop for the icon of a path and returns its index in the
    // system list (identical icons share one index); -1 when refused.
    virtual long QueryShellIconIndex(const QXString& path, bool isFolder);

private:
    QXString m_imageFolder;
    QXMap<int, unsigned long> m_colors;
    QXMap<QXString, QPixmap*> m_images;
    QXMap<QXString, long> m_iconCache;
    // The system list: icons in the order first asked, and their names' indexes.
    QXArray<QIcon> m_systemIcons;
    QXMap<QXString, long> m_systemIndex;
    QFileIconProvider* m_iconProvider = nullptr;
};
