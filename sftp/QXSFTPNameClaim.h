#pragma once
// QXSFTPNameClaim: a name this process is using for the moment, such as the
// temporary file of a running upload, so that two transfers at the same time never
// share one. Claims are process-wide (every session); a claim ends when its holder
// is destroyed. Any thread; one holder belongs to one thread.

#include <string>

class QXSFTPNameClaim {
public:
    QXSFTPNameClaim() = default;
    ~QXSFTPNameClaim() { Release(); }
    QXSFTPNameClaim(const QXSFTPNameClaim&) = delete;
    QXSFTPNameClaim& operator=(const QXSFTPNameClaim&) = delete;

    // Claims `name` (after releasing what this holder had): false, holding nothing,
    // when another holder has it.
    bool Take(const std::string& name);
    void Release();

private:
    std::string m_name;
    bool m_held = false;
};
