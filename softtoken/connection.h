// A connection to one inserted token: where its state lives, which
// insertion it belongs to, the PINs verified on it and its device lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "control.h"
#include "handle_table.h"
#include "skf.h"
#include "state_paths.h"
#include "token_store.h"

namespace softtoken {

class Connection : public HandleObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::connection;

    // Connects to the named token if it is inserted; *rv tells why not.
    static std::shared_ptr<Connection> open(const std::string &stateDir, const std::string &name, ULONG *rv);
    Connection(TokenPaths paths, FileId presence, UniqueFd presenceFd);
    ~Connection() override;

    const TokenPaths &paths() const { return paths_; }
    TokenStore &store() const { return *store_; }
    ControlMonitor &control() const { return *control_; }

    // SAR_OK while the token of this connection is still inserted (the same
    // insertion), SAR_DEVICE_REMOVED once it was removed or replaced.
    ULONG checkPresent() const;

    bool loggedIn(int pinKind) const { return loggedIn_[pinKind & 1].load(); }
    void setLoggedIn(int pinKind) { loggedIn_[pinKind & 1].store(true); }
    void logOutAll() {
        loggedIn_[0].store(false);
        loggedIn_[1].store(false);
    }
    // Whether a right (SECURE_*_ACCOUNT) is satisfied by the PINs verified here.
    bool hasRight(ULONG rights) const;

    // Set once the connection is disconnected: objects made on it that a
    // racing call still holds stop working.
    void markClosed() { closed_.store(true); }
    bool closed() const { return closed_.load(); }

    // Exclusive lock between connections (of any process) to this insertion.
    ULONG lockDevice(ULONG timeoutMs);
    ULONG unlockDevice();

private:
    TokenPaths paths_;
    FileId presence_;
    UniqueFd presenceFd_;
    std::shared_ptr<TokenStore> store_;
    std::shared_ptr<ControlMonitor> control_;
    std::atomic<bool> loggedIn_[2] = {false, false};
    std::atomic<bool> closed_{false};
    std::mutex lockMutex_;
    bool locked_ = false;
};

// Objects made on a connection.
class Application : public HandleObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::application;

    explicit Application(std::shared_ptr<Connection> c) : HandleObject(kKind, std::move(c), 0) {}
};

class ContainerObject : public HandleObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::container;

    ContainerObject(std::shared_ptr<Connection> c, uint64_t application, std::string name)
        : HandleObject(kKind, std::move(c), application), name_(std::move(name)) {}
    const std::string &name() const { return name_; }

private:
    std::string name_;
};

}  // namespace softtoken
