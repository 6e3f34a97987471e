#pragma once
// QXNetConfig: the network addresses the program is configured with, read from
// "net.ini" through CEnvMng (defaults in "config", a user's overrides in "user"):
//   [UPDATE] API_URL   the update server's API (form posts "appverchk", "appfileurl")
//   [UPDATE] FILE_URL  the update server's file server (installer downloads)
//   [WEB]    MANUAL_URL, BLOG_URL, DONATE_URL  the launcher's web pages
// Nothing is compiled in: a missing key is "" (an update check then reports
// "URL Not Found!"). Read on the UI thread (CEnvMng lives there).

#include "QXString.h"

struct QXNetConfig {
    QXString apiURL;
    QXString fileURL;
    QXString manualURL;
    QXString blogURL;
    QXString donateURL;

    static QXNetConfig Load();
};
