/*
 * Fills a QXNetConfig from five keys of the network settings file through CEnvMng; each absent key
 * is left as its returned value.
 */
#include "QXNetConfig.h"

#include "QXINIFile.h"

QXNetConfig QXNetConfig::Load() {
    CEnvMng* env = CEnvMng::GetInstance();
    QXNetConfig c;
    c.apiURL = env->GetValue(CEnvMng::NET_INI, L"UPDATE", L"API_URL");
    c.fileURL = env->GetValue(CEnvMng::NET_INI, L"UPDATE", L"FILE_URL");
    c.manualURL = env->GetValue(CEnvMng::NET_INI, L"WEB", L"MANUAL_URL");
    c.blogURL = env->GetValue(CEnvMng::NET_INI, L"WEB", L"BLOG_URL");
    c.donateURL = env->GetValue(CEnvMng::NET_INI, L"WEB", L"DONATE_URL");
    return c;
}
