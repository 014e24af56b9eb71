#pragma once

// An echo responder for tests and benchmarks in a network namespace whose own echo replies are
// off (net.ipv4.icmp_echo_ignore_all=1): it answers the echo requests to some IPv4 addresses,
// each after its own delay counted from the kernel's receive stamp of the request. It sleeps to
// just before the moment and spins the rest, so its own lateness stays a few microseconds; it
// keeps that lateness to print. Needs raw sockets (root in the namespace).

#include "platform/IcmpPacket.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
// The kernel headers come after the C library's so that its definitions win.
#include <ctime>
#include <linux/icmp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

inline qint64 wallNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class DelayResponder {
public:
    explicit DelayResponder(std::map<quint32, qint64> delayNs) : m_delayNs(std::move(delayNs)) {
        m_see = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        m_send = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        icmp_filter onlyRequests{~(1u << ICMP_ECHO)};
        setsockopt(m_see, SOL_RAW, ICMP_FILTER, &onlyRequests, sizeof onlyRequests);
        const int on = 1;
        setsockopt(m_see, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        if (!ok()) return;
        m_thread = std::thread([this] { run(); });
        // A late responder files a probe a bucket high on a busy machine; where the system
        // allows it, its thread goes before the builds. Its lateness is printed either way.
        sched_param realTime{};
        realTime.sched_priority = 10;
        m_realTime = pthread_setschedparam(m_thread.native_handle(), SCHED_FIFO, &realTime) == 0;
    }
    ~DelayResponder() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_see >= 0) ::close(m_see);
        if (m_send >= 0) ::close(m_send);
    }
    bool ok() const { return m_see >= 0 && m_send >= 0; }
    bool realTime() const { return m_realTime; }
    // Per address, the time from each request's receive stamp to its reply's sending (ns), in
    // the order the requests came.
    std::map<quint32, std::vector<qint64>> delays() {
        std::lock_guard lock(m_mutex);
        return m_sentAfterNs;
    }

private:
    struct Due {
        qint64 atNs;
        qint64 stampNs;             // of the request
        std::vector<quint8> packet; // the whole IPv4 reply
        quint32 to;
        quint32 target;
    };

    void run() {
        std::vector<Due> due;
        quint8 buffer[2048];
        alignas(cmsghdr) char control[64];
        while (!m_stop) {
            // Sleep until a request comes or shortly before the next reply is due.
            qint64 waitNs = 20'000'000;
            if (!due.empty()) waitNs = std::min(waitNs, due.front().atNs - wallNs() - 300'000);
            pollfd p{m_see, POLLIN, 0};
            if (poll(&p, 1, int(std::max<qint64>(0, waitNs / 1'000'000))) > 0) {
                iovec iov{buffer, sizeof buffer};
                msghdr msg{};
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                msg.msg_control = control;
                msg.msg_controllen = sizeof control;
                const ssize_t n = recvmsg(m_see, &msg, MSG_DONTWAIT);
                qint64 stamp = wallNs();
                for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec ts{};
                        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                        stamp = qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
                    }
                if (n >= 28) queue(buffer, std::size_t(n), stamp, &due);
            }
            // Spin the last stretch to each moment that has come close.
            while (!due.empty() && due.front().atNs - wallNs() < 400'000) {
                while (wallNs() < due.front().atNs) {
                }
                const qint64 sentAfter = wallNs() - due.front().stampNs;
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = due.front().to;
                sendto(m_send, due.front().packet.data(), due.front().packet.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
                {
                    std::lock_guard lock(m_mutex);
                    m_sentAfterNs[due.front().target].push_back(sentAfter);
                }
                due.erase(due.begin());
            }
        }
    }

    // The reply to an echo request to one of our addresses, due its delay after stamp.
    void queue(const quint8* ip, std::size_t length, qint64 stamp, std::vector<Due>* due) {
        const std::size_t ihl = std::size_t(ip[0] & 0x0f) * 4;
        if (length < ihl + IcmpPacket::kHeaderSize || ip[ihl] != ICMP_ECHO) return;
        quint32 from = 0, target = 0;
        std::memcpy(&from, ip + 12, 4);
        std::memcpy(&target, ip + 16, 4);
        const auto delay = m_delayNs.find(target);
        if (delay == m_delayNs.end()) return;
        const std::size_t icmpLength = length - ihl;
        std::vector<quint8> packet(20 + icmpLength);
        const quint8 header[] = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, 1};
        std::copy(std::begin(header), std::end(header), packet.begin());
        std::memcpy(packet.data() + 12, &target, 4);
        std::memcpy(packet.data() + 16, &from, 4);
        std::memcpy(packet.data() + 20, ip + ihl, icmpLength);
        packet[20] = IcmpPacket::kTypeEchoReply;
        packet[22] = packet[23] = 0;
        const quint16 sum = IcmpPacket::checksum(packet.data() + 20, icmpLength);
        packet[22] = quint8(sum >> 8);
        packet[23] = quint8(sum);
        const Due d{stamp + delay->second, stamp, std::move(packet), from, target};
        due->insert(std::upper_bound(due->begin(), due->end(), d,
                                     [](const Due& a, const Due& b) { return a.atNs < b.atNs; }),
                    d);
    }

    std::map<quint32, qint64> m_delayNs;
    int m_see = -1;
    int m_send = -1;
    std::atomic<bool> m_stop{false};
    bool m_realTime = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<quint32, std::vector<qint64>> m_sentAfterNs;
};
