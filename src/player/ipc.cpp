// The remote control's socket: made where only this user can reach it,
// polled once a frame without ever waiting, removed at the end.
#include "player/ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "player/ipc_protocol.h"

namespace {

constexpr std::size_t kLinesPerPoll = 256;          // requests one connection gets answered in a poll
constexpr std::size_t kRepliesPerPoll = 64 * 1024;  // bytes of replies one connection gets made in a poll
constexpr int kAcceptsPerPoll = 32;

struct IpcClient {
    int fd = -1;
    IpcSession session;
    std::string out;       // replies and events not yet taken by the socket
    bool ended = false;    // the client has closed its side: what it sent is answered, then it is closed
    bool pending = false;  // complete lines wait for the next poll
    bool drop = false;
};

struct IpcServer {
    int fd = -1;
    std::string path;  // as bound: the folder resolved
    dev_t device = 0;  // the socket file made here, so that only it is removed
    ino_t inode = 0;
    PlayerHost host;
    std::vector<IpcClient> clients;
};

IpcServer server;

std::string reason(int error) { return std::strerror(error); }

bool address_of(const std::string& path, sockaddr_un* address)
{
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

const char* kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return "a file";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

// Whether a program accepts connections on the socket at `path`: 1 it
// does, 0 nobody does (a socket left behind), -1 it cannot be told (errno).
int answered(const std::string& path)
{
    sockaddr_un address;
    if (!address_of(path, &address))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int result = 1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A full queue (EAGAIN) still is a program listening.
        if (errno == ECONNREFUSED)
            result = 0;
        else if (errno != EAGAIN && errno != EINPROGRESS)
            result = -1;
    }
    const int saved = errno;
    close(fd);
    errno = saved;
    return result;
}

// The folder of `path`, resolved, when only this user can enter and change
// it; "" with the reason otherwise.
std::string private_folder(const std::string& path, std::string* error)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    struct stat st;
    if (!realpath(folder.c_str(), resolved) || stat(resolved, &st) != 0) {
        *error = "the folder " + folder + " cannot be used: " + reason(errno);
        return "";
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = folder + " is not a folder";
        return "";
    }
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const char* const hint = ": whoever can reach the socket drives the show; put it in a folder only you can "
                             "enter, such as $XDG_RUNTIME_DIR";
    if (st.st_uid != geteuid()) {
        *error = "the folder " + std::string(resolved) + " belongs to another user" + hint;
        return "";
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH | S_IXGRP | S_IXOTH)) {
        *error = "the folder " + std::string(resolved) + " can be entered by other users (mode " + mode + ")" + hint;
        return "";
    }
    return resolved;
}

bool flush(IpcClient& client)
{
    std::size_t sent = 0;
    bool open = true;
    while (sent < client.out.size()) {
        const ssize_t n =
            send(client.fd, client.out.data() + sent, client.out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
    }
    client.out.erase(0, sent);
    return open;
}

void accept_new()
{
    for (int i = 0; i < kAcceptsPerPoll; ++i) {
        const int fd = accept4(server.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // The folder keeps others out; a connection from another user (but the
        // administrator) is not served either.
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool ours =
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && (peer.uid == geteuid() || peer.uid == 0);
        if (!ours || server.clients.size() >= static_cast<std::size_t>(kIpcClientLimit)) {
            close(fd);
            continue;
        }
        server.clients.emplace_back();
        server.clients.back().fd = fd;
    }
}

void read_client(IpcClient& client)
{
    std::string& input = client.session.input;
    char buffer[16 * 1024];
    while (!client.ended && input.size() < kIpcLineLimit) {
        const ssize_t n = recv(client.fd, buffer, std::min(sizeof buffer, kIpcLineLimit - input.size()), 0);
        if (n > 0) {
            input.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            // The last line may come without its end.
            client.ended = true;
            if (!input.empty() && input.back() != '\n')
                input += '\n';
        } else if (errno == EINTR) {
            continue;
        } else {
            client.drop = errno != EAGAIN && errno != EWOULDBLOCK;
            break;
        }
    }
}

}  // namespace

bool ipc_open(const std::string& path, const PlayerHost& host, std::string* error)
{
    if (server.fd >= 0) {
        *error = "the remote control is open already, at " + server.path;
        return false;
    }
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") {
        *error = path + " names no file for the socket";
        return false;
    }
    const std::string folder = private_folder(path, error);
    if (folder.empty())
        return false;
    const std::string full = (folder == "/" ? "" : folder) + "/" + name;
    const std::string made = full + ".new-" + std::to_string(getpid());
    sockaddr_un address;
    if (!address_of(made, &address)) {
        *error = full + " is too long for a socket's name (at most " +
                 std::to_string(sizeof address.sun_path - 1 - (made.size() - full.size())) + " bytes)";
        return false;
    }

    bool stale = false;
    struct stat st;
    if (lstat(full.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
            *error = full + " is there and is " + kind_of(st.st_mode) +
                     (S_ISSOCK(st.st_mode) ? " of another user" : "") + ": it is left as it is; give another path";
            return false;
        }
        const int answer = answered(full);
        if (answer != 0) {
            *error = answer > 0 ? "a program answers on " + full + " already (another player?)"
                                : "the socket " + full + " cannot be tried: " + reason(errno);
            return false;
        }
        stale = true;  // left behind by a run that ended without removing it
    } else if (errno != ENOENT) {
        *error = full + " cannot be looked at: " + reason(errno);
        return false;
    }

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = "no socket: " + reason(errno);
        return false;
    }
    // Made as 0600 from the start (the mask), under its own name, and then
    // moved to PATH in one step: over a stale socket, or as a new name that
    // fails when something has appeared there meanwhile.
    const mode_t mask = umask(0177);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int bind_error = errno;
    umask(mask);
    bool ok = bound && listen(fd, kIpcClientLimit) == 0;
    if (ok)
        ok = stale ? rename(made.c_str(), full.c_str()) == 0 : link(made.c_str(), full.c_str()) == 0;
    const int saved = bound ? errno : bind_error;
    if (bound)
        unlink(made.c_str());
    if (!ok || lstat(full.c_str(), &st) != 0) {
        close(fd);
        *error = "the socket " + full + " cannot be made: " + reason(saved);
        return false;
    }
    server.fd = fd;
    server.path = full;
    server.device = st.st_dev;
    server.inode = st.st_ino;
    server.host = host;
    server.clients.reserve(kIpcClientLimit);
    return true;
}

void ipc_poll()
{
    if (server.fd < 0)
        return;
    accept_new();
    if (server.clients.empty())
        return;
    for (IpcClient& client : server.clients) {
        read_client(client);
        if (client.drop)
            continue;
        const IpcInput state =
            ipc_session_run(&client.session, server.host, kLinesPerPoll, kRepliesPerPoll, &client.out);
        client.pending = state == IpcInput::more;
        if (state == IpcInput::too_long) {
            flush(client);  // the replies to what came before it
            client.drop = true;
        }
    }
    // One reading for everyone's events, after everyone's commands.
    const PlayerStatus status = server.host.status(server.host.user);
    for (IpcClient& client : server.clients) {
        if (client.drop)
            continue;
        ipc_session_events(&client.session, status, &client.out);
        if (!flush(client) || client.out.size() > kIpcOutputLimit)
            client.drop = true;  // gone, or it does not read what it is sent
        else if (client.ended && !client.pending && client.out.empty())
            client.drop = true;
    }
    std::erase_if(server.clients, [](const IpcClient& client) {
        if (client.drop)
            close(client.fd);
        return client.drop;
    });
}

int ipc_poll_fds(pollfd* fds, int capacity)
{
    if (server.fd < 0 || capacity <= 0)
        return 0;
    int n = 0;
    fds[n++] = pollfd{server.fd, POLLIN, 0};
    for (const IpcClient& client : server.clients) {
        if (n >= capacity)
            break;
        short events = 0;
        if (!client.ended && client.session.input.size() < kIpcLineLimit)
            events |= POLLIN;
        // Lines left for the next poll: ready at once, as a socket with room to write is.
        if (!client.out.empty() || client.pending)
            events |= POLLOUT;
        fds[n++] = pollfd{client.fd, events, 0};
    }
    return n;
}

void ipc_close()
{
    if (server.fd < 0)
        return;
    const std::string goodbye = ipc_shutdown_event();
    for (IpcClient& client : server.clients) {
        client.out += goodbye;
        flush(client);
        close(client.fd);
    }
    close(server.fd);
    struct stat st;
    if (lstat(server.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == server.device &&
        st.st_ino == server.inode)
        unlink(server.path.c_str());
    server = IpcServer{};
}
