// The remote control's socket with real connections: where and how it is
// made, what is refused and left alone, and clients that flood, never read,
// come seventeen at a time or close their side early. The server runs in the
// test's own thread: each wait polls it until the client has what it waits for.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "player/ipc.h"
#include "player/ipc_protocol.h"
#include "stand_in_player.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPatience = 10.0;  // seconds a wait may take before the test fails

// A folder of the test's own, mode 0700.
struct Folder {
    // Stays empty when mkdtemp fails. The destructor then finds nothing to remove, while entries()
    // would throw.
    std::string path;
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "skumring-ipc-XXXXXX").string();
        // mkdtemp writes the six X's over in place, hence the mutable data(), and makes the folder
        // itself with mode 0700.
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~Folder()
    {
        std::error_code ec;
        // A test may have changed the mode, so the owner's rights come back before the removal.
        // Both calls report through ec because a destructor must not throw.
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(path))
            names.insert(e.path().filename().string());
        return names;
    }
};

// The path must fit sun_path, which on Linux has 108 bytes with the closing zero: snprintf cuts a
// longer one without a word.
sockaddr_un address_of(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
}

// A socket at `path` that listens (a live one) or was closed without removing it (a stale one).
int socket_at(const std::string& path, bool listening)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(path);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -1;
    // The result is a descriptor the caller must close when listening, 0 for a stale socket made
    // as asked, and -1 when bind failed.
    if (listening) {
        listen(fd, 4);
        return fd;
    }
    // Closing a bound Unix socket leaves its name in the folder. Nobody listens behind it any
    // more, so connecting to it is refused.
    close(fd);
    return 0;
}

// Client and server share one thread, so the server makes progress here through ipc_poll, before
// done is asked. A condition must therefore not block: the server would stand still while it waits
// for the server. The loop has no sleep of its own; conditions that call take() pause there for up
// to 5 ms. False means kPatience ran out.
bool wait_for(const std::function<bool()>& done)
{
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < kPatience) {
        ipc_poll();
        if (done())
            return true;
    }
    return false;
}

// One connection as a remote program would hold it. Bytes collect in `in` until line() takes them
// out, so several lines may be waiting there, and they outlast the connection.
struct Client {
    int fd = -1;
    std::string in;
    bool closed = false;  // the server closed the connection

    explicit Client(const std::string& path)
    {
        // Non-blocking, since a blocking call would stop the thread that also runs the server.
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_un address = address_of(path);
        // The kernel queues the connection at the listening socket, so this succeeds before the
        // server has accepted it and needs no ipc_poll. A failure shows as fd -1, which tests can
        // check.
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Client()
    {
        if (fd >= 0)
            close(fd);
    }
    // A copy would close the same descriptor twice.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Takes what has come, waiting a little for it.
    void take()
    {
        pollfd p{fd, POLLIN, 0};
        // A connection closed by the server also wakes poll, so its end is noticed below. On fd -1
        // poll just times out.
        if (closed || poll(&p, 1, 5) <= 0)
            return;
        char buffer[65536];
        // Reads until the socket is empty or ended. Data that came before the end is appended
        // first, and `closed` is set on a later round, so last words are not lost.
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                in.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                closed = true;
            return;
        }
    }
    bool send_all(const std::string& text)
    {
        std::size_t sent = 0;
        wait_for([&] {
            // The kernel may take just part of the text, so the next try starts at `sent`, after
            // wait_for has let the server read. MSG_NOSIGNAL turns writing to a closed connection
            // into EPIPE; without it SIGPIPE would end the whole test program.
            const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                closed = true;
            return sent == text.size() || closed;
        });
        return sent == text.size();
    }
    // The next line from the server ("" when it closed the connection first, or nothing came).
    std::string line()
    {
        std::string result;
        // Lines already received are looked for before `closed` counts. After the server has sent
        // a line and closed, the first call still gives that line and the next gives "".
        wait_for([&] {
            take();
            const std::size_t end = in.find('\n');
            if (end != std::string::npos) {
                result = in.substr(0, end);
                in.erase(0, end + 1);
                return true;
            }
            return closed;
        });
        return result;
    }
    // Gives the next line waiting, which is the reply only if earlier lines have been taken. ""
    // stands for a request that could not be sent or got no answer.
    std::string ask(const std::string& request)
    {
        if (!send_all(request + "\n"))
            return "";
        return line();
    }
};

const char* const kAskVolume = R"({"command": ["get_property", "volume"], "request_id": 7})";
const char* const kVolume = R"({"error":"success","data":80.0,"request_id":7})";

// The members depend on their order: path is built from folder, and host is given a pointer to
// player. TearDown runs before they are destroyed, so the server is closed while both still exist.
class IpcSocket : public ::testing::Test {
protected:
    Folder folder;
    std::string path = folder.path + "/skumring.sock";
    StandInPlayer player = stand_in_player();
    PlayerHost host = stand_in_host(&player);
    std::string error;

    // Some tests close the server themselves, so ipc_close must bear being called again.
    void TearDown() override { ipc_close(); }
};

TEST_F(IpcSocket, MadePrivateAnsweredAndRemoved)
{
    ASSERT_TRUE(ipc_open(path, host, &error)) << error;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(folder.entries(), std::set<std::string>{"skumring.sock"});

    Client client(path);
    ASSERT_GE(client.fd, 0);
    EXPECT_EQ(client.ask(kAskVolume), kVolume);
    pollfd fds[4];
    EXPECT_EQ(ipc_poll_fds(fds, 4), 2);  // the socket and the connection

    ipc_close();
    // The event was written before the connection closed and waits in the client's socket, so it
    // can be read though the server is gone.
    EXPECT_EQ(client.line(), R"({"event":"shutdown"})");
    EXPECT_EQ(client.line(), "");
    EXPECT_TRUE(client.closed);
    EXPECT_EQ(folder.entries(), std::set<std::string>{});
    EXPECT_EQ(ipc_poll_fds(fds, 4), 0);

    // And made again, the same way.
    ASSERT_TRUE(ipc_open(path, host, &error)) << error;
    EXPECT_EQ(Client(path).ask(kAskVolume), kVolume);
}

TEST_F(IpcSocket, PathsRefusedAndLeftAlone)
{
    struct RefusedCase {
        const char* label;
        std::function<std::string(const std::string& folder)> make;  // makes what is there, gives the path to use
        const char* error;
    };
    // Keeps the listening sockets open while ipc_open tries their paths. Closed earlier, they
    // would be stale sockets, which are replaced and not refused.
    std::vector<int> live;
    const RefusedCase cases[] = {
        {"folder others can enter",
         [](const std::string& f) {
             // 0700 + 0040 + 0010 + 0004 + 0001 gives the 0755 in the expected message.
             fs::permissions(f, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
             return f + "/s";
         },
         "can be entered by other users (mode 0755)"},
        {"folder its group can change",
         [](const std::string& f) {
             fs::permissions(f, fs::perms::owner_all | fs::perms::group_write);
             return f + "/s";
         },
         "can be entered by other users (mode 0720)"},
        {"folder others can pass through",
         [](const std::string& f) {
             // Others can't list this folder, but they could still reach a name in it that they
             // know.
             fs::permissions(f, fs::perms::owner_all | fs::perms::others_exec);
             return f + "/s";
         },
         "(mode 0701)"},
        {"the shared /tmp", [](const std::string&) { return std::string("/tmp/skumring-ipc-test.sock"); },
         "the folder /tmp can be entered by other users (mode 1777)"},
        {"a file",
         [](const std::string& f) {
             std::ofstream(f + "/s") << "keep me";
             return f + "/s";
         },
         "is there and is a file: it is left as it is"},
        {"a folder",
         [](const std::string& f) {
             fs::create_directory(f + "/s");
             return f + "/s";
         },
         "is there and is a folder"},
        {"a link",
         [](const std::string& f) {
             // The target does not exist, so a check that follows links would find nothing at the
             // path.
             fs::create_symlink(f + "/elsewhere", f + "/s");
             return f + "/s";
         },
         "is there and is a symbolic link"},
        {"a live socket",
         [&live](const std::string& f) {
             live.push_back(socket_at(f + "/s", true));
             return f + "/s";
         },
         "a program answers on"},
        {"no folder", [](const std::string& f) { return f + "/missing/s"; }, "cannot be used"},
        {"no name", [](const std::string& f) { return f + "/"; }, "names no file"},
        {"too long", [](const std::string& f) { return f + "/" + std::string(120, 'n'); }, "is too long"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.label);
        Folder f;
        const std::string at = c.make(f.path);
        // Taken after make, so it includes what the case put there; a refusal must neither add nor
        // remove a name.
        const std::set<std::string> before = f.entries();
        std::string why;
        EXPECT_FALSE(ipc_open(at, host, &why));
        EXPECT_NE(why.find(c.error), std::string::npos) << why;
        fs::permissions(f.path, fs::perms::owner_all);
        EXPECT_EQ(f.entries(), before);
    }
    for (int fd : live)
        close(fd);
    // The listings in the loop cover each case's own folder, so /tmp needs this check of its own.
    EXPECT_FALSE(fs::exists("/tmp/skumring-ipc-test.sock"));
    // The file is as it was.
    Folder f;
    std::ofstream(f.path + "/s") << "keep me";
    ASSERT_FALSE(ipc_open(f.path + "/s", host, &error));
    std::string content;
    std::getline(std::ifstream(f.path + "/s"), content);
    EXPECT_EQ(content, "keep me");
}

TEST_F(IpcSocket, StaleSocketReplaced)
{
    ASSERT_EQ(socket_at(path, false), 0);
    struct stat old;
    ASSERT_EQ(lstat(path.c_str(), &old), 0);
    ASSERT_TRUE(ipc_open(path, host, &error)) << error;
    struct stat now;
    ASSERT_EQ(lstat(path.c_str(), &now), 0);
    // The inode number tells a newly made socket from the old one under the same name.
    EXPECT_NE(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_mode & 07777, 0600u);
    EXPECT_EQ(Client(path).ask(kAskVolume), kVolume);
    EXPECT_EQ(folder.entries(), std::set<std::string>{"skumring.sock"});
}

TEST_F(IpcSocket, ClosingRemovesOnlyItsOwnSocket)
{
    ASSERT_TRUE(ipc_open(path, host, &error)) << error;
    std::ofstream(folder.path + "/other") << "another's";
    // The rename puts an ordinary file in place of the server's socket while the server still
    // listens. ipc_close must notice that the name is no longer its own.
    fs::rename(folder.path + "/other", path);
    ipc_close();
    std::string content;
    std::getline(std::ifstream(path), content);
    EXPECT_EQ(content, "another's");
}

TEST_F(IpcSocket, ALineThatNeverEndsEndsTheConnection)
{
    ASSERT_TRUE(ipc_open(path, host, &error)) << error;
    Client flood(path);
    Client other(path);
    const std::string chunk(64 * 1024, 'x');
    std::size_t sent = 0;
    // Ten megabytes without a line end: the connection ends long before they are all sent.
    EXPECT_TRUE(wait_for([&] {
        const ssize_t n = send(flood.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        flood.take();
        // Sending everything ends the wait too, so the wait's success proves little; the check on
        // `sent` below tells a cut connection from a full ten megabytes, 160 chunks of 64 KiB.
        return flood.closed || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || sent >= 10u << 20;
    }));
    EXPECT_LT(sent, 10u << 20);
    EXPECT_TRUE(player.commands.empty());
    EXPECT_EQ(other.ask(kAskVolume), kVolume);
}

TEST_F(IpcSocket, ManyRequestsAllAnsweredInOrder)
{
    ASSERT_TRUE(ipc_open(path, host, &error)) << error;
    Client client(path);
    constexpr int kRequests = 3000;
    std::string requests;
    for (int i = 0; i < kRequests; ++i)
        requests += R"({"command": ["get_property", "pause"], "request_id": )" + std::to_string(i) + "}\n";
    std::size_t sent = 0;
    int answered = 0;
    bool in_order = true;
    EXPECT_TRUE(wait_for([&] {
        // Sending and reading take turns. Sent without reading, the replies would pile up at the
        // server, which drops a client for that.
        if (sent < requests.size()) {
            const ssize_t n =
                send(client.fd, requests.data() + sent, requests.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
        }
        client.take();
        // `answered` is also the id expected next: the fourth line must carry request_id 3. One
        // wrong line leaves in_order false for good.
        for (std::size_t end; (end = client.in.find('\n')) != std::string::npos; ++answered) {
            in_order = in_order && client.in.substr(0, end) == R"({"error":"success","data":false,"request_id":)" +
                                                                   std::to_string(answered) + "}";
            client.in.erase(0, end + 1);
        }
        return answered == kRequests || client.closed;
    }));
    EXPECT_EQ(answered, kRequests);
    EXPECT_TRUE(in_order);
}

TEST_F(IpcSocket, AClientThatNeverReadsIsDropped)
{
    ASSERT_TRUE(ipc_open(path, host, &error)) << error;
    Client deaf(path);
    Client other(path);
    // Requests with large ids, whose replies it never takes.
    const std::string request =
        R"({"command": ["get_property", "pause"], "request_id": ")" + std::string(30000, 'i') + "\"}\n";
    std::size_t sent = 0;
    bool dropped = false;
    EXPECT_TRUE(wait_for([&] {
        const ssize_t n = send(deaf.fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        // EAGAIN merely means the buffer is full for now; these two errors mean the server has
        // closed the connection.
        dropped = n < 0 && (errno == EPIPE || errno == ECONNRESET);
        return dropped;
    }));
    EXPECT_TRUE(dropped);
    // Replies waiting for it: what the socket holds and at most kIpcOutputLimit more.
    EXPECT_LT(sent, 64u << 20);
    EXPECT_EQ(other.ask(kAskVolume), kVolume);
}

TEST_F(IpcSocket, SixteenClientsAtATime)
{
    ASSERT_TRUE(ipc_open(path, host, &error)) << error;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kIpcClientLimit + 1; ++i) {
        clients.push_back(std::make_unique<Client>(path));
        ASSERT_GE(clients.back()->fd, 0);
        // Polling after each connection lets the server take them in order, so the last one made
        // is the one over the limit.
        ipc_poll();
    }
    for (int i = 0; i < kIpcClientLimit; ++i)
        EXPECT_EQ(clients[i]->ask(kAskVolume), kVolume) << i;
    Client& seventeenth = *clients[kIpcClientLimit];
    // The seventeenth could connect, as the kernel queues it; the refusal shows as a closed
    // connection, met either while sending or while reading.
    EXPECT_EQ(seventeenth.ask(kAskVolume), "");
    EXPECT_TRUE(seventeenth.closed);
    // One goes, another comes.
    clients[0].reset();
    EXPECT_TRUE(wait_for([] {
        pollfd fds[kIpcClientLimit + 2];
        // Fifteen connections and the listening socket make sixteen. The array has room for two
        // more, so its size can't be what limits the count.
        return ipc_poll_fds(fds, kIpcClientLimit + 2) == kIpcClientLimit;
    }));
    Client next(path);
    EXPECT_EQ(next.ask(kAskVolume), kVolume);
}

TEST_F(IpcSocket, AnsweredAfterTheClientClosesItsSide)
{
    // As `echo '{"command": ["quit"]}' | socat - PATH` does: the request, its end, no line end even.
    ASSERT_TRUE(ipc_open(path, host, &error)) << error;
    Client client(path);
    ASSERT_TRUE(client.send_all(R"({"command": ["quit"], "request_id": 1})"));
    // Ends the client's sending side but leaves reading open. This end must complete the
    // unfinished line, and the reply must still come back before the server closes.
    shutdown(client.fd, SHUT_WR);
    EXPECT_EQ(client.line(), R"({"error":"success","request_id":1})");
    EXPECT_EQ(client.line(), "");
    EXPECT_TRUE(client.closed);
    EXPECT_TRUE(player.quit);
}

}  // namespace
