#include "QXSFTPNameClaim.h"

#include <mutex>
#include <set>

namespace {

// Never destroyed: transfers of connections still being released at exit use it
// after static destruction has begun.
struct Registry {
    std::mutex mutex;
    std::set<std::string> names;
};
Registry& Claimed() {
    static Registry* registry = new Registry();
    return *registry;
}

} // namespace

bool QXSFTPNameClaim::Take(const std::string& name) {
    Release();
    Registry& r = Claimed();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.names.insert(name).second)
        return false;
    m_name = name;
    m_held = true;
    return true;
}

void QXSFTPNameClaim::Release() {
    if (!m_held)
        return;
    Registry& r = Claimed();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.names.erase(m_name);
    m_held = false;
}
