/*
 * Checks the update server for a newer version, downloads the installer it names, verifies and
 * stores that file, and offers to run it. StartVersionCheck posts an "appverchk" form. Each answer
 * arrives on a worker through a callback from MakeCallback, and OnReceiveHttpData tells requests
 * apart by the reqidx in the report's request description. Work that touches prompts goes through
 * Post to the UI thread, which chains the version answer to RequestInstallerLocation and the
 * location answer to StartDownload. The download's final report is stored by StoreDownload on the
 * worker and ends in ConfirmAndLaunch, and a shared Guard keeps late callbacks from reaching a
 * deleted checker.
 */
#include "QXUpdateChecker.h"

#include "QXDirMng.h"
#include "QXHttpTransport.h"
#include "QXLogMng.h"
#include "QXPlatformFs.h"
#include "QXSha256.h"
#include "QXWinUtilFunc.h"

#include <json/json.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

namespace {

const wchar_t kTitle[] = L"QXSFTP";

// Returns false on malformed text; callers that ignore the result get whatever root holds, and
// Text on it then yields "".
bool ParseJson(const std::string& text, Json::Value& root) {
    try {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (...) {
        return false; // the reader throws on absurd nesting
    }
}

// Returns a pointer into v, valid while v lives, or null when v is not an object or lacks the key.
const Json::Value* Member(const Json::Value& v, const char* key) {
    if (!v.isObject() || !v.isMember(key))
        return nullptr;
    return &v[key];
}

// A scalar member as text ("" when absent or not a scalar).
std::string Text(const Json::Value& v, const char* key) {
    // jsoncpp turns numbers and booleans into text, so a numeric msgcode 1 becomes "1".
    const Json::Value* m = Member(v, key);
    if (!m || m->isObject() || m->isArray() || m->isNull())
        return std::string();
    return m->asString();
}

// The server names a file-system path: every byte a URL cannot carry as it
// stands (blanks, non-ASCII, '%'...) is percent-encoded; '/' stays.
std::string EncodePath(const std::string& path) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // For example "setup 1.exe" becomes "setup%201.exe", and a byte 0xC3 becomes "%C3".
        if (plain || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Reverses EncodePath, e.g. "a%20b" gives "a b". A '%' that is not followed by two hex digits is
// kept as it is, so "50%" stays "50%".
std::string DecodePath(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Lowers the expected checksum so that it compares equal to the lower-case text from FinishHex.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

CQXUpdateChecker::CQXUpdateChecker(QXHttpClient* client, IQXPrompt* prompt,
                                   IQXInstallerLauncher* launcher, PostFn post, ProgressFn progress)
    : m_client(client), m_prompt(prompt), m_launcher(launcher), m_post(std::move(post)),
      m_progress(std::move(progress)), m_guard(std::make_shared<Guard>()) {
    // The guard is shared with every callback and posted task, so it outlives the checker; owner
    // is the only link back to it.
    m_guard->owner = this;
}

CQXUpdateChecker::~CQXUpdateChecker() {
    // Waits for an answer being handled on a worker; later ones find no owner.
    std::lock_guard<std::recursive_mutex> lock(m_guard->lock);
    m_guard->owner = nullptr;
}

std::string CQXUpdateChecker::BuildInput(bool withVersion) {
    Json::Value v(Json::objectValue);
    // With withVersion false only appname and appos are sent, as the installer-location request
    // needs no version.
    v["appname"] = "QXSFTPClient";
    v["appos"] = "Window";
    if (withVersion)
        v["appversion"] = CQXWinUtilFunc::GetProductVersion().ToStdUTF8();
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // The compact writer the server was built against ends its text with a line feed.
    return Json::writeString(builder, v) + "\n";
}

void CQXUpdateChecker::RegisterBaseURLs(const QXNetConfig& config) {
    m_client->SetBaseURL(QXHttpClient::kUpdateAPI, config.apiURL);
    m_client->SetBaseURL(QXHttpClient::kUpdateFiles, config.fileURL);
}

QXHttpCallback CQXUpdateChecker::MakeCallback() {
    std::shared_ptr<Guard> guard = m_guard;
    return [guard](void*, const QXHttpReport& report) {
        // The lock is recursive because, without a post function, Post runs its task inline while
        // this lock is still held. A task such as RequestInstallerLocation then locks again on the
        // same thread.
        std::lock_guard<std::recursive_mutex> lock(guard->lock);
        if (guard->owner)
            guard->owner->OnReceiveHttpData(report);
    };
}

void CQXUpdateChecker::Post(std::function<void()> task) {
    std::shared_ptr<Guard> guard = m_guard;
    // The task runs on the UI thread, where the owner is deleted too: a plain check suffices.
    auto guarded = [guard, task]() {
        if (guard->owner)
            task();
    };
    // Without a post function the task runs at once on the current thread.
    if (m_post)
        m_post(guarded);
    else
        guarded();
}

IQXPrompt* CQXUpdateChecker::Prompt() const {
    // Falls back to the global prompt, which may also be null, so every caller checks it.
    return m_prompt ? m_prompt : QXGetPrompt();
}

void CQXUpdateChecker::Progress(Stage stage, int percent) {
    if (m_progress)
        m_progress(stage, percent);
}

int CQXUpdateChecker::StartVersionCheck() {
    QXHttpParams params;
    params.Add({L"cmd", L"appverchk"});
    params.Add({L"input", QXString::FromUTF8(BuildInput(true))});
    // The index is stored before any answer can be dispatched: the callback waits for the lock.
    std::lock_guard<std::recursive_mutex> lock(m_guard->lock);
    m_versionIdx =
        m_client->Request(QXHttpClient::kUpdateAPI, L"appversion", params, MakeCallback(), this);
    if (m_versionIdx < 0)
        QXLogDebug(L"[AppVersionCheck] no request slot");
    return m_versionIdx;
}

int CQXUpdateChecker::RequestInstallerLocation() {
    QXHttpParams params;
    params.Add({L"cmd", L"appfileurl"});
    params.Add({L"input", QXString::FromUTF8(BuildInput(false))});
    std::lock_guard<std::recursive_mutex> lock(m_guard->lock);
    m_locationIdx =
        m_client->Request(QXHttpClient::kUpdateAPI, L"appversion", params, MakeCallback(), this);
    return m_locationIdx;
}

int CQXUpdateChecker::StartDownload(const QXString& fileURL, const std::string& sha256) {
    static const wchar_t kServerRoot[] = L"/var/www/html/";
    long long at = fileURL.Find(kServerRoot);
    QXString path = at >= 0 ? fileURL.Mid(at + 14) : QXString(L"");
    if (path.IsEmpty()) {
        if (IQXPrompt* prompt = Prompt())
            prompt->ShowWarning(L"The file path is not valid!!", kTitle);
        return -1;
    }
    int idx;
    {
        std::lock_guard<std::recursive_mutex> lock(m_guard->lock);
        m_expectedSha = Lower(sha256);
        // The last percent is reset to -1, so the first percentage of the new download is always
        // posted.
        m_lastPercent = -1;
        m_downloadIdx = m_client->GetFileDownload(QXString::FromUTF8(EncodePath(path.ToStdUTF8())),
                                                  MakeCallback(), this);
        idx = m_downloadIdx;
    }
    // Progress is reported outside the lock and only when a request slot was found.
    if (idx >= 0)
        Progress(DownloadStarted, 0);
    return idx;
}

void CQXUpdateChecker::OnReceiveHttpData(const QXHttpReport& report) {
    // Runs on a worker thread while the guard lock is held. An index that matches none of the
    // three stored ones is ignored, but its final report is still counted.
    bool final = report.step == QXHttpReport::kStepFinal;
    QXLogDebug(L"onReceiveHttpData(%d,%d,Step:%d, %d %s)\n", report.method, report.dataType,
               report.step, report.progress, report.progressIsPercent ? L"Percent" : L"bytes");
    QXLogDebug(L"RequestRet ^%s^", report.request);
    Json::Value desc;
    if (!ParseJson(report.request, desc) || !desc.isObject() || !desc["reqidx"].isInt()) {
        QXLogDebug(L"Json Parse False!!!!");
    } else {
        int reqidx = desc["reqidx"].asInt();
        if (reqidx == m_versionIdx) {
            if (final)
                OnVersionAnswer(report.text);
        } else if (reqidx == m_locationIdx) {
            if (final)
                OnLocationAnswer(report.text);
        } else if (reqidx == m_downloadIdx) {
            if (final) {
                OnDownloadDone(report);
            } else if (report.progressIsPercent && report.progress != m_lastPercent) {
                int percent = static_cast<int>(report.progress);
                m_lastPercent = percent;
                QXLogDebug(L"DOWNLOADING Contents %d Percent", percent);
                Post([this, percent] { Progress(DownloadProgress, percent); });
            }
        }
    }
    if (final)
        ++m_finalReports;
}

void CQXUpdateChecker::OnVersionAnswer(const QXString& text) {
    QXLogDebug(L"[AppVersionCheck] RecvData ^%s^", text);
    Json::Value root;
    // A body that is not a JSON object produces no prompt at all.
    if (!ParseJson(text.ToStdUTF8(), root) || !root.isObject())
        return; // not an answer of the server: ignored
    QXString code = QXString::FromUTF8(Text(root, "msgcode"));
    QXString msg = QXString::FromUTF8(Text(root, "msg"));
    Post([this, code, msg] {
        IQXPrompt* prompt = Prompt();
        // "0000" means the version is current and "0001" means a newer one exists; any other code
        // shows the server's code and message.
        if (code == L"0000") {
            QXLogDebug(L"Recently Version..");
            if (prompt)
                prompt->ShowInfo(L"This program is the latest version.", kTitle);
        } else if (code == L"0001") {
            if (prompt &&
                prompt->AskYesNo(L"An updated version exists. Do you want to update?", kTitle))
                RequestInstallerLocation();
        } else if (prompt) {
            prompt->ShowWarning(
                QXFormat(L"[%s] %s\nUpdate version can not be checked!!", code, msg), kTitle);
        }
    });
}

void CQXUpdateChecker::OnLocationAnswer(const QXString& text) {
    QXLogDebug(L"[AppFileURL] RecvData ^%s^", text);
    Json::Value root;
    if (!ParseJson(text.ToStdUTF8(), root) || !root.isObject())
        return;
    QXString code = QXString::FromUTF8(Text(root, "msgcode"));
    QXString msg = QXString::FromUTF8(Text(root, "msg"));
    if (code != L"0000") {
        Post([this, code, msg] {
            if (IQXPrompt* prompt = Prompt())
                prompt->ShowWarning(QXFormat(L"[%s] %s\nNew SetupFile URL Not Found!!", code, msg),
                                    kTitle);
        });
        return;
    }
    std::string fileURL, sha;
    // When output or outblk1 is missing, the URL stays empty and StartDownload warns about it. An
    // empty sha256 skips the checksum test in StoreDownload.
    if (const Json::Value* output = Member(root, "output")) {
        if (const Json::Value* block = Member(*output, "outblk1")) {
            fileURL = Text(*block, "fileurl");
            sha = Text(*block, "sha256");
        }
    }
    QXString url = QXString::FromUTF8(fileURL);
    Post([this, url, sha] { StartDownload(url, sha); });
}

CQXUpdateChecker::Download CQXUpdateChecker::StoreDownload(const QXHttpReport& report,
                                                           const std::string& expectedSha) {
    Download d;
    if (report.errorCode != 0) {
        Json::Value doc;
        ParseJson(report.text.ToStdUTF8(), doc);
        d.message = QXFormat(L"[%s] %s\nThe installation file could not be downloaded!!",
                             Text(doc, "msgcode"), Text(doc, "msg"));
        return d;
    }
    if (report.status != 200 || report.bodyLength == 0) {
        d.message = QXFormat(L"[HTTP %d] The installation file could not be downloaded!!",
                             static_cast<int>(report.status));
        return d;
    }
    // The file keeps the name it has on the server, without any folder.
    Json::Value desc;
    ParseJson(report.request, desc);
    std::string url = Text(desc, "baseurl");
    // The name is the decoded last segment of the request URL, e.g. "files/setup%201.exe" gives
    // "setup 1.exe". With no '/' the npos + 1 wraps to 0 and the whole URL is used.
    std::string name = DecodePath(url.substr(url.rfind('/') + 1));
    // Names that could leave the temp folder or cut the path short are refused.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos || name.find('\0') != std::string::npos) {
        d.message = L"The file path is not valid!!";
        return d;
    }
    QXString dir = CQXDirMng::GetInstance()->JoinModulePath(L"temp");
    QXString path = QXJoinLocalPath(dir, QXString::FromUTF8(name));
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!expectedSha.empty() && QXSha256::HexOf(report.body, report.bodyLength) != expectedSha) {
        fs::remove(fs::u8path(path.ToStdUTF8()), ec); // never leave an older file of that name
        d.message = L"The downloaded installation file does not match its checksum and was "
                    L"deleted. Please update again!!";
        return d;
    }
    if (dir.IsEmpty() || !CQXDirMng::CreateDirPath(dir)) {
        d.message = QXFormat(L"The installation file could not be saved:\n%s", path);
        return d;
    }
    // Written beside its place first, so a failed write never leaves a partial installer.
    std::string part = path.ToStdUTF8() + ".part";
    FILE* f = qxplat::OpenStream(part, "wb");
    bool written = f && fwrite(report.body, 1, report.bodyLength, f) == report.bodyLength;
    if (f && fclose(f) != 0)
        written = false;
    if (written) {
        // Owner read, write and execute rights let the installer be started. Only the rename's
        // result decides success, because it resets ec.
        fs::permissions(fs::u8path(part), fs::perms::owner_all, fs::perm_options::replace, ec);
        fs::rename(fs::u8path(part), fs::u8path(path.ToStdUTF8()), ec);
        written = !ec;
    }
    if (!written) {
        fs::remove(fs::u8path(part), ec);
        d.message = QXFormat(L"The installation file could not be saved:\n%s", path);
        return d;
    }
    d.ok = true;
    d.path = path;
    return d;
}

void CQXUpdateChecker::OnDownloadDone(const QXHttpReport& report) {
    // The stored result is copied into the posted task, so the UI thread reads nothing from the
    // worker.
    Download d = StoreDownload(report, m_expectedSha);
    Post([this, d] {
        Progress(DownloadFinished, 0);
        if (!d.ok) {
            if (IQXPrompt* prompt = Prompt())
                prompt->ShowWarning(d.message, kTitle);
            return;
        }
        ConfirmAndLaunch(d.path);
    });
}

void CQXUpdateChecker::ConfirmAndLaunch(const QXString& path) {
    IQXPrompt* prompt = Prompt();
    // Without a prompt, or when the user declines, nothing is launched.
    if (!prompt ||
        !prompt->AskYesNo(QXFormat(L"Do you want to run the installation file now?\n%s", path),
                          kTitle))
        return;
    IQXInstallerLauncher::Result r =
        m_launcher ? m_launcher->Launch(path) : IQXInstallerLauncher::RunByUser;
    if (r == IQXInstallerLauncher::Started) {
        QXLogDebug(L"Execute Success!!");
        Progress(InstallerStarted, 0);
    } else if (r == IQXInstallerLauncher::RunByUser) {
        prompt->ShowInfo(
            QXFormat(L"Please run the installation file with administrator rights:\n%s", path),
            kTitle);
    } else {
        QXLogDebug(L"Installation file execution failed. Please update again.");
        prompt->ShowWarning(L"Installation file execution failed. Please update again!!", kTitle);
    }
}
