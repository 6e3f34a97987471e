#pragma once
// CQXUpdateChecker: the launcher's update check. It asks the update server whether
// a newer version exists, tells the user the answer and, when the user agrees,
// asks for the installation file's location, downloads it into the "temp" folder,
// checks it against the server's checksum when one is given, asks the user once
// more with the file's path shown, and starts it with administrator rights.
//
// Threads: the Start* calls, the prompt, the launcher and the progress callback all
// run on the UI thread. The HTTP answers arrive on a pool worker thread
// (OnReceiveHttpData); the checker does the parsing and the file writing there and
// hands everything that talks to the user to `post`, which must run the task on the
// UI thread (an empty `post` runs it at once, on the worker). The owner may delete
// the checker at any time on the UI thread; later answers are dropped.

#include "QXHttpClient.h"
#include "QXInstallerLauncher.h"
#include "QXNetConfig.h"
#include "QXPrompt.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CQXUpdateChecker {
public:
    enum Stage {
        DownloadStarted,  // show the progress bar at 0 (range 0..100)
        DownloadProgress, // percent
        DownloadFinished, // back to 0; the bar stays visible
        InstallerStarted, // the installer runs: close the program
    };
    using ProgressFn = std::function<void(Stage stage, int percent)>;
    using PostFn = std::function<void(std::function<void()> task)>;

    // A null prompt means the process-wide one (QXGetPrompt) at the time of use.
    CQXUpdateChecker(QXHttpClient* client, IQXPrompt* prompt, IQXInstallerLauncher* launcher,
                     PostFn post, ProgressFn progress);
    virtual ~CQXUpdateChecker();
    CQXUpdateChecker(const CQXUpdateChecker&) = delete;
    CQXUpdateChecker& operator=(const CQXUpdateChecker&) = delete;

    // Registers the API (index 1) and the file server (index 3) with the client.
    void RegisterBaseURLs(const QXNetConfig& config);

    // Each returns the request index, or -1 when nothing was sent.
    int StartVersionCheck();
    int RequestInstallerLocation();
    // `fileURL` as the server gave it: the part after "/var/www/html/" is the path on
    // the file server (percent-encoded where a URL needs it). `sha256` (hex) is
    // checked when not empty.
    int StartDownload(const QXString& fileURL, const std::string& sha256);

    // Every report of every request of the checker; on a worker thread.
    void OnReceiveHttpData(const QXHttpReport& report);

    // Final reports handled so far (tests wait on it).
    int GetFinalReportCount() const { return m_finalReports.load(); }
    // The "input" form field: {"appname":..,"appos":..[,"appversion":..]} and a line feed.
    static std::string BuildInput(bool withVersion);

private:
    struct Guard {
        std::recursive_mutex lock;
        CQXUpdateChecker* owner = nullptr;
    };
    struct Download {
        bool ok = false;
        QXString path;
        QXString message;
    };

    QXHttpCallback MakeCallback();
    void Post(std::function<void()> task);
    IQXPrompt* Prompt() const;
    void Progress(Stage stage, int percent);

    void OnVersionAnswer(const QXString& text);
    void OnLocationAnswer(const QXString& text);
    void OnDownloadDone(const QXHttpReport& report);
    Download StoreDownload(const QXHttpReport& report, const std::string& expectedSha);
    void ConfirmAndLaunch(const QXString& path);

    QXHttpClient* m_client;
    IQXPrompt* m_prompt;
    IQXInstallerLauncher* m_launcher;
    PostFn m_post;
    ProgressFn m_progress;
    std::shared_ptr<Guard> m_guard;
    // Under the guard's lock: the latest request of each kind (-1: none yet).
    int m_versionIdx = -1;
    int m_locationIdx = -1;
    int m_downloadIdx = -1;
    std::string m_expectedSha;
    int m_lastPercent = -1;
    std::atomic<int> m_finalReports{0};
};
