// Answers the echo requests to the given IPv4 addresses, each after its own delay, until it is
// ended (SIGTERM, SIGINT), in a network namespace whose own echo replies are off
// (net.ipv4.icmp_echo_ignore_all=1): a slow host for the end-to-end tests.
//
//   echo_responder ADDRESS=MS...      e.g. echo_responder 127.0.0.1=0 127.0.0.5=150
// Prints "ready" on its standard output once it answers.
#include "support/DelayResponder.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void stop(int) {
    g_stop = 1;
}
} // namespace

int main(int argc, char** argv) {
    std::map<quint32, qint64> delays;
    for (int i = 1; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        in_addr a{};
        const std::string address(argv[i], eq ? std::size_t(eq - argv[i]) : std::strlen(argv[i]));
        if (!eq || inet_pton(AF_INET, address.c_str(), &a) != 1) {
            std::fprintf(stderr, "echo_responder: not ADDRESS=MS: %s\n", argv[i]);
            return 2;
        }
        delays[a.s_addr] = qint64(std::atof(eq + 1) * 1e6);
    }
    if (delays.empty()) {
        std::fprintf(stderr, "usage: echo_responder ADDRESS=MS...\n");
        return 2;
    }
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    DelayResponder responder(delays);
    if (!responder.ok()) {
        std::fprintf(stderr, "echo_responder: raw sockets are needed (root in the namespace)\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (!g_stop)
        pause();
    return 0;
}
