#pragma once
// QXTestKeyring: a real desktop keyring for tests. Start() runs a private D-Bus
// session bus (dbus-daemon with its own configuration, in a fresh temporary
// folder) and gnome-keyring-daemon on it with only its Secret Service, its
// "login" keyring made and unlocked with a test password, and points this
// process's DBUS_SESSION_BUS_ADDRESS at that bus. The keyring's files live in the
// temporary folder, never in a real user's home. Works as root without a desktop
// session. Stop() (and the destructor) ends both daemons and removes the folder.
// Used from the test's main thread.

#include <string>

#include <sys/types.h>

class QXTestKeyring {
public:
    QXTestKeyring() = default;
    ~QXTestKeyring();
    QXTestKeyring(const QXTestKeyring&) = delete;
    QXTestKeyring& operator=(const QXTestKeyring&) = delete;

    // Starts both daemons and waits until the Secret Service owns its bus name.
    // false, with Error() saying why, when they cannot be started.
    bool Start();
    void Stop();
    bool IsRunning() const { return m_keyringPid > 0; }
    const std::string& Error() const { return m_error; }
    const std::string& BusAddress() const { return m_address; }

    // What the Secret Service holds for a QtKeychain entry (service, key), read with
    // secret-tool; `found` false when there is no such entry.
    std::string Lookup(const std::string& service, const std::string& key, bool* found) const;
    // Stops (SIGSTOP) and continues (SIGCONT) the keyring daemon: a service that
    // takes calls and does not answer them.
    bool Pause();
    bool Resume();

    static constexpr const char* kKeyringPassword = "qx-test-keyring";

private:
    bool WaitForName(int timeoutMs);

    std::string m_dir;
    std::string m_address;
    std::string m_error;
    pid_t m_busPid = -1;
    pid_t m_keyringPid = -1;
    bool m_paused = false;
};
