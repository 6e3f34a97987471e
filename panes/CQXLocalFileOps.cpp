#include "CQXLocalFileOps.h"

#include "QXLogMng.h"
#include "QXPrompt.h"
#include "QXRawName.h"

#include <QApplication>
#include <QProgressDialog>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Paths are the file system's exact bytes, which need not be UTF-8.
fs::path ToPath(const QXString& s) {
    return fs::path(QXRawEncode(s));
}

QXString FromPath(const fs::path& p) {
    return QXRawDecode(p.native());
}

bool Ask(const QXString& text) {
    IQXPrompt* prompt = QXGetPrompt();
    return prompt && prompt->AskYesNo(text, L"QXSFTP");
}

// True when `inner` is `outer` or lies inside it.
bool IsInside(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    fs::path a = fs::weakly_canonical(inner, ec);
    fs::path b = fs::weakly_canonical(outer, ec);
    auto ia = a.begin();
    for (auto ib = b.begin(); ib != b.end(); ++ib, ++ia) {
        if (ia == a.end() || *ia != *ib)
            return false;
    }
    return true;
}

class CopyRun {
public:
    explicit CopyRun(QProgressDialog* dlg) : m_dlg(dlg) {}

    int Copy(const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::file_status st = fs::symlink_status(from, ec);
        if (ec)
            return ec.value();
        if (m_dlg->wasCanceled())
            return ECANCELED;
        if (fs::is_directory(st)) {
            // A folder pasted into itself would copy for ever.
            if (IsInside(to, from))
                return EINVAL;
            fs::create_directories(to, ec);
            if (ec)
                return ec.value();
            for (const auto& entry : fs::directory_iterator(from, ec)) {
                int r = Copy(entry.path(), to / entry.path().filename());
                if (r)
                    return r;
            }
            return ec ? ec.value() : 0;
        }
        Step(from);
        if (fs::equivalent(from, to, ec))
            return 0; // a file pasted onto itself stays as it is
        if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) {
            QXString text =
                QXFormat(L"\"%s\" already exists.\nDo you want to replace it?", FromPath(to));
            if (!Ask(text))
                return 0;
        }
        ec.clear();
        if (fs::is_symlink(st))
            fs::copy_symlink(from, to, ec);
        else
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        return ec ? ec.value() : 0;
    }

private:
    void Step(const fs::path& from) {
        m_dlg->setLabelText(QString::fromStdString(from.filename().u8string()));
        m_dlg->setValue(++m_done);
        QApplication::processEvents();
    }

    QProgressDialog* m_dlg;
    int m_done = 0;
};

int CountFiles(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(p, ec)))
        return 1;
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(p, ec))
        if (!e.is_directory(ec))
            ++n;
    return n;
}

} // namespace

CQXLocalFileOps* CQXLocalFileOps::GetInstance() {
    static CQXLocalFileOps instance;
    return &instance;
}

int CQXLocalFileOps::CopyFiles(const QXStringArray& from, const QXStringArray& to, QWidget* owner) {
    int total = 0;
    for (const QXString& f : from)
        total += CountFiles(ToPath(f));
    QProgressDialog dlg(QStringLiteral("Copying..."), QStringLiteral("Cancel"), 0,
                        std::max(1, total), owner);
    dlg.setWindowTitle(QStringLiteral("QXSFTP"));
    dlg.setWindowModality(Qt::WindowModal);
    dlg.setMinimumDuration(500);
    CopyRun run(&dlg);
    int result = 0;
    for (size_t i = 0; i < from.GetCount() && i < to.GetCount() && result == 0; ++i)
        result = run.Copy(ToPath(from[i]), ToPath(to[i]));
    QXLogDebug(L"CopyFiles result %d", result);
    return result;
}

int CQXLocalFileOps::DeleteFolder(const QXString& path, QWidget*) {
    if (!Ask(QXFormat(L"Are you sure you want to permanently delete the folder \"%s\" and "
                      L"everything in it?",
                      path)))
        return ECANCELED;
    std::error_code ec;
    fs::remove_all(ToPath(path), ec);
    return ec ? ec.value() : 0;
}

bool CQXLocalFileOps::DeleteFile(const QXString& path) {
    std::error_code ec;
    fs::path p = ToPath(path);
    if (fs::is_directory(fs::symlink_status(p, ec)))
        return false;
    return fs::remove(p, ec) && !ec;
}
