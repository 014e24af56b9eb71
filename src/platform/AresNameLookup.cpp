/*
 * Resolves host names with c-ares on one thread of its own. lookUp queues a request under a mutex
 * and wakes the thread through an eventfd; the thread starts it once few enough recent lookups are
 * out, then polls the sockets c-ares reports until the answer callback runs. The done callbacks
 * run on that thread, without the mutex held, so they may call lookUp themselves. Destruction
 * stops the loop, ends what is still waiting or out, and joins the thread.
 */
#include "platform/AresNameLookup.h"

#include <QUrl>

#include <ares.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

const char* const kResolvConf = "/etc/resolv.conf";

// What tells one version of /etc/resolv.conf from another; all zero while it is missing.
struct FileVersion {
    // Device and inode catch a file replaced by renaming another over it, even when size and time
    // are the same.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileVersion& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileVersion fileVersion(const char* path) {
    struct stat st {};
    // Any failure of stat gives the zero version, so a file that stays missing compares equal and
    // causes no reopening.
    if (::stat(path, &st) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

NameAnswer::Outcome outcomeOf(int status) {
    switch (status) {
    case ARES_SUCCESS:
        return NameAnswer::Outcome::Found;
    // ENOTFOUND means the name does not exist; ENODATA means it exists but has no record of the
    // family asked for.
    case ARES_ENOTFOUND:
        return NameAnswer::Outcome::NotFound;
    case ARES_ENODATA:
        return NameAnswer::Outcome::NoAddress;
    case ARES_ETIMEOUT:
        return NameAnswer::Outcome::TimedOut;
    default: // ESERVFAIL, EREFUSED, ECONNREFUSED, EBADRESP, ...
        return NameAnswer::Outcome::Failed;
    }
}

// The answer c-ares gave: its addresses in its order, each once, and the smallest TTL.
NameAnswer answerOf(int status, const ares_addrinfo* info) {
    NameAnswer answer;
    answer.outcome = outcomeOf(status);
    if (answer.outcome != NameAnswer::Outcome::Found) return answer;
    int ttl = INT_MAX;
    for (const ares_addrinfo_node* node = info ? info->nodes : nullptr; node;
         node = node->ai_next) {
        IpAddress address;
        if (node->ai_family == AF_INET && node->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in{};
            // Copied out rather than cast, so neither alignment nor aliasing of the generic
            // sockaddr matters.
            std::memcpy(&in, node->ai_addr, sizeof in);
            address = IpAddress::fromV4(in.sin_addr.s_addr);
        } else if (node->ai_family == AF_INET6 && node->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 in6{};
            std::memcpy(&in6, node->ai_addr, sizeof in6);
            address = IpAddress::fromV6(ipv6FromSocketAddress(in6));
        } else {
            continue;
        }
        // A repeated address is skipped together with its TTL: A with 300, B with 60 and A again
        // with 30 give A, B and a TTL of 60.
        if (answer.addresses.contains(address)) continue;
        answer.addresses << address;
        ttl = std::min(ttl, std::max(0, node->ai_ttl));
    }
    // Success without a usable address becomes NoAddress; returning here also keeps the INT_MAX
    // start value out of ttlSeconds.
    if (answer.addresses.isEmpty()) {
        answer.outcome = NameAnswer::Outcome::NoAddress;
        return answer;
    }
    answer.ttlSeconds = ttl;
    return answer;
}

int familyOf(AddressFamily family) {
    switch (family) {
    case AddressFamily::V4:
        return AF_INET;
    case AddressFamily::V6:
        return AF_INET6;
    case AddressFamily::Any:
        break;
    }
    return AF_UNSPEC;
}

// The name as the resolver takes it: ASCII as it is, any other in its IDNA form (empty when it
// has none).
QByteArray asciiName(const QString& name) {
    // toAce gives an empty result for a name it cannot convert, and startPending answers an empty
    // name with NotFound.
    bool ascii = true;
    for (const QChar c : name)
        ascii = ascii && c.unicode() < 0x80;
    return ascii ? name.toLatin1() : QUrl::toAce(name);
}

void initLibrary() {
    // Once for the process, and kept: ares_library_init is not safe to call from two threads
    // at once, and its counterpart would undo it for every other user in the process.
    static const int status = ares_library_init(ARES_LIB_INIT_ALL);
    (void)status;
}

} // namespace

// The lookup thread's state. A request is owned by incoming, then by m_pending; while c-ares has
// it, the raw pointer passed as the callback argument is its only owner, until answered takes it
// back.
struct AresNameLookup::Loop {
    struct Request {
        QByteArray name;
        AddressFamily family = AddressFamily::Any;
        Done done;
        Loop* loop = nullptr;
        // While out and started less than freshMs ago: its place in m_fresh.
        bool fresh = false;
        SteadyClock::time_point started;
        // A list iterator stays valid while other entries come and go, so one request can leave
        // from the middle. It is usable only while fresh is true.
        std::list<Request*>::iterator freshPlace;
    };
    using RequestPtr = std::unique_ptr<Request>;

    explicit Loop(const Settings& settings);
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    void run();

    // Shared with the callers of lookUp.
    std::mutex mutex;
    // This and stopping are guarded by the mutex; wakeFd is set before the thread starts and does
    // not change afterwards.
    std::vector<RequestPtr> incoming;
    bool stopping = false;
    int wakeFd = -1;

private:
    void openChannel();
    void closeChannel();
    void checkResolvConf(SteadyClock::time_point now);
    bool takeIncoming();
    void startPending(SteadyClock::time_point now);
    void ageFresh(SteadyClock::time_point now);
    void unmarkFresh(Request& request);
    int pollTimeoutMs(SteadyClock::time_point now);
    void finish(RequestPtr request, const NameAnswer& answer);
    static void socketState(void* data, ares_socket_t fd, int readable, int writable);
    static void answered(void* arg, int status, int timeouts, ares_addrinfo* info);

    const Settings m_settings;
    ares_channel m_channel = nullptr;
    FileVersion m_resolvConf;
    SteadyClock::time_point m_lastCheck;
    // Set while the channel is closed to take a new configuration: what it still had out is
    // started again. Closed for good, what it had out ends Failed.
    bool m_reopening = false;
    std::deque<RequestPtr> m_pending;
    // In order of starting, so the front is the oldest. The pointers do not own, so a request must
    // leave the list before it is destroyed.
    std::list<Request*> m_fresh;
    // The channel's sockets and whether each waits to write.
    std::unordered_map<ares_socket_t, bool> m_sockets;
    std::vector<pollfd> m_pollFds;
};

AresNameLookup::Loop::Loop(const Settings& settings) : m_settings(settings) {
    // Non-blocking, so a read never stalls the loop. If this fails, wakeFd is -1 and pollTimeoutMs
    // falls back to short waits.
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

AresNameLookup::Loop::~Loop() {
    if (wakeFd >= 0) ::close(wakeFd);
}

void AresNameLookup::Loop::openChannel() {
    m_lastCheck = SteadyClock::now();
    // The version is taken before c-ares reads the file: a change in between is seen next time.
    m_resolvConf = fileVersion(kResolvConf);
    ares_options options{};
    options.timeout = m_settings.tryTimeoutMs;
    options.tries = m_settings.tries;
    options.sock_state_cb = &Loop::socketState;
    options.sock_state_cb_data = this;
    // c-ares reads only the options whose bit is set here, so a new field needs its flag too.
    const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB;
    // Without a channel startPending answers requests at once, and checkResolvConf tries to open
    // one again when its interval is over.
    if (ares_init_options(&m_channel, &options, mask) != ARES_SUCCESS) m_channel = nullptr;
}

void AresNameLookup::Loop::closeChannel() {
    if (!m_channel) return;
    // Calls answered (ARES_EDESTRUCTION) for every lookup still out.
    ares_destroy(m_channel);
    m_channel = nullptr;
    // Descriptors of the destroyed channel must not be polled again: their numbers may be reused.
    m_sockets.clear();
}

void AresNameLookup::Loop::checkResolvConf(SteadyClock::time_point now) {
    if (now - m_lastCheck < std::chrono::milliseconds(m_settings.resolvConfCheckMs)) return;
    m_lastCheck = now;
    // A missing channel is reopened even when the file is unchanged.
    if (m_channel && fileVersion(kResolvConf) == m_resolvConf) return;
    // closeChannel runs answered for the lookups out, which reads this flag, so it has to be set
    // around exactly that call.
    m_reopening = true;
    closeChannel();
    m_reopening = false;
    openChannel();
}

// Swaps the queue out under the lock to hold it briefly. Returns false once stopping is set, but
// the requests still move to m_pending, so run can answer them at the end.
bool AresNameLookup::Loop::takeIncoming() {
    std::vector<RequestPtr> taken;
    bool stop = false;
    {
        std::lock_guard lock(mutex);
        taken.swap(incoming);
        stop = stopping;
    }
    for (RequestPtr& r : taken)
        m_pending.push_back(std::move(r));
    return !stop;
}

// Starts waiting requests while fewer than maxFreshLookups are fresh. With a limit of 2 and three
// waiting, two start and the third waits until one of them is answered or reaches freshMs. The
// limit is at least 1, or nothing would ever start.
void AresNameLookup::Loop::startPending(SteadyClock::time_point now) {
    if (m_pending.empty()) return;
    checkResolvConf(now);
    while (!m_pending.empty() &&
           m_fresh.size() < std::size_t(std::max(1, m_settings.maxFreshLookups))) {
        RequestPtr request = std::move(m_pending.front());
        m_pending.pop_front();
        if (request->name.isEmpty()) {
            NameAnswer none;
            none.outcome = NameAnswer::Outcome::NotFound;
            finish(std::move(request), none);
            continue;
        }
        if (!m_channel) {
            finish(std::move(request), {});
            continue;
        }
        request->loop = this;
        request->started = now;
        request->fresh = true;
        // Entered before the call below, because answered may run inside it and take the request
        // off the list again.
        request->freshPlace = m_fresh.insert(m_fresh.end(), request.get());
        ares_addrinfo_hints hints{};
        hints.ai_family = familyOf(request->family);
        // Ownership passes to the callback, which may already have destroyed the request when
        // ares_getaddrinfo returns, so out is not used after the call.
        Request* out = request.release();
        // May call answered before it returns (a name from /etc/hosts, an address).
        ares_getaddrinfo(m_channel, out->name.constData(), nullptr, &hints, &Loop::answered, out);
    }
}

// A lookup that reaches freshMs gives up its place but stays out and can still be answered. The
// list is in starting order, so the first younger entry ends the search.
void AresNameLookup::Loop::ageFresh(SteadyClock::time_point now) {
    const auto oldest = now - std::chrono::milliseconds(m_settings.freshMs);
    while (!m_fresh.empty() && m_fresh.front()->started <= oldest) {
        m_fresh.front()->fresh = false;
        m_fresh.pop_front();
    }
}

// Once ageFresh has removed the entry, freshPlace is no longer valid; the flag guards against
// erasing it twice.
void AresNameLookup::Loop::unmarkFresh(Request& request) {
    if (!request.fresh) return;
    m_fresh.erase(request.freshPlace);
    request.fresh = false;
}

// Takes the earliest of the reasons to wake, or -1 to wait without limit. Fractions round up, 1500
// microseconds to 2 ms, because waking just before the due time would make the loop spin.
int AresNameLookup::Loop::pollTimeoutMs(SteadyClock::time_point now) {
    // While lookups wait for their turn, until the oldest one out stops counting.
    long long waitMs = -1;
    if (!m_pending.empty() && !m_fresh.empty()) {
        const auto due = m_fresh.front()->started + std::chrono::milliseconds(m_settings.freshMs);
        waitMs =
            std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
    }
    if (m_channel) {
        timeval tv{};
        if (const timeval* next = ares_timeout(m_channel, nullptr, &tv)) {
            const long long aresMs = (next->tv_sec * 1000LL) + ((next->tv_usec + 999) / 1000);
            waitMs = waitMs < 0 ? aresMs : std::min(waitMs, aresMs);
        }
    }
    // Without a wake-up (no file descriptor left for one), new lookups are seen this often.
    if (wakeFd < 0) waitMs = waitMs < 0 ? 50 : std::min(waitMs, 50LL);
    return int(std::min<long long>(waitMs, INT_MAX));
}

void AresNameLookup::Loop::finish(RequestPtr request, const NameAnswer& answer) {
    if (request->done) request->done(answer);
}

void AresNameLookup::Loop::socketState(void* data, ares_socket_t fd, int readable, int writable) {
    Loop& loop = *static_cast<Loop*>(data);
    // c-ares reports neither direction when it is done with a socket, so it leaves the poll set
    // before its descriptor goes stale.
    if (!readable && !writable)
        loop.m_sockets.erase(fd);
    else
        loop.m_sockets[fd] = writable != 0;
}

void AresNameLookup::Loop::answered(void* arg, int status, int, ares_addrinfo* info) {
    // Takes back the ownership startPending released, so the request is freed or passed on along
    // every path below.
    RequestPtr request(static_cast<Request*>(arg));
    Loop& loop = *request->loop;
    loop.unmarkFresh(*request);
    if (status == ARES_EDESTRUCTION && loop.m_reopening) {
        if (info) ares_freeaddrinfo(info);
        // Goes to the front, ahead of requests not yet started. checkResolvConf runs before the
        // loop in startPending, so it can go out on the new channel in the same call.
        loop.m_pending.push_front(std::move(request));
        return;
    }
    const NameAnswer answer = answerOf(status, info);
    if (info) ares_freeaddrinfo(info);
    loop.finish(std::move(request), answer);
}

void AresNameLookup::Loop::run() {
    pthread_setname_np(pthread_self(), "name-lookup");
    openChannel();
    for (;;) {
        if (!takeIncoming()) break;
        auto now = SteadyClock::now();
        // Ageing comes first, since it frees places that startPending can fill at once.
        ageFresh(now);
        startPending(now);

        m_pollFds.clear();
        // The wake-up always has slot 0, so the sockets start at 1. poll ignores a negative
        // descriptor, so the slot stays even without an eventfd.
        m_pollFds.push_back({wakeFd, POLLIN, 0});
        for (const auto& [fd, writing] : m_sockets)
            m_pollFds.push_back({fd, short(POLLIN | (writing ? POLLOUT : 0)), 0});
        now = SteadyClock::now();
        const int ready = ::poll(m_pollFds.data(), m_pollFds.size(), pollTimeoutMs(now));
        // After an interrupted poll all revents are still zero, so the round only handles
        // time-outs.
        if (ready < 0 && errno != EINTR) break;
        if (m_pollFds[0].revents != 0) {
            // One read resets the counter, however many wake-ups were written; the requests are
            // taken at the top of the next round.
            eventfd_t count = 0;
            eventfd_read(wakeFd, &count);
        }
        bool processed = false;
        // Walks the copy in m_pollFds, because ares_process_fd can change m_sockets through
        // socketState.
        for (std::size_t i = 1; i < m_pollFds.size() && m_channel; ++i) {
            const pollfd& p = m_pollFds[i];
            if (p.revents == 0) continue;
            // Errors and hang-ups count as readable, so that c-ares reads, meets the error and
            // deals with the socket.
            const bool in = (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool out = (p.revents & POLLOUT) != 0;
            ares_process_fd(m_channel, in ? p.fd : ARES_SOCKET_BAD, out ? p.fd : ARES_SOCKET_BAD);
            processed = true;
        }
        // Time-outs and tries again.
        if (!processed && m_channel) ares_process_fd(m_channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
    closeChannel();
    // After closing the channel, so that requests queued by done callbacks during the close are
    // answered too.
    takeIncoming();
    for (RequestPtr& request : m_pending)
        finish(std::move(request), NameAnswer{});
    m_pending.clear();
}

AresNameLookup::AresNameLookup() : AresNameLookup(Settings{}) {}

AresNameLookup::AresNameLookup(const Settings& settings)
    : m_loop(std::make_unique<Loop>(settings)) {
    // Has to come before the thread starts, as the loop opens its channel straight away.
    initLibrary();
    m_thread = std::thread([loop = m_loop.get()] { loop->run(); });
}

// Must not run on the lookup thread, for instance from a done callback, as a thread cannot join
// itself. Without an eventfd the loop sees the flag at its next short wake-up.
AresNameLookup::~AresNameLookup() {
    {
        std::lock_guard lock(m_loop->mutex);
        m_loop->stopping = true;
    }
    if (m_loop->wakeFd >= 0) eventfd_write(m_loop->wakeFd, 1);
    m_thread.join();
}

void AresNameLookup::lookUp(const QString& name, AddressFamily family, Done done) {
    auto request = std::make_unique<Loop::Request>();
    request->name = asciiName(name);
    request->family = family;
    request->done = std::move(done);
    bool wake = false;
    {
        std::lock_guard lock(m_loop->mutex);
        // Only the first request in an empty queue needs a wake-up: three calls before the thread
        // looks cause one write. The thread empties the queue under the same lock, so the next
        // call after that writes again.
        wake = m_loop->incoming.empty();
        m_loop->incoming.push_back(std::move(request));
    }
    if (wake && m_loop->wakeFd >= 0) eventfd_write(m_loop->wakeFd, 1);
}
