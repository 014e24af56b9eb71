/*
 * Carries process signals out of the handler and into the Qt event loop through a pipe. The
 * handler writes the signal number as one byte; a notifier on the read end calls drain(), which
 * emits a Qt signal for each byte. The pipe is global because a handler is given nothing but the
 * number.
 */
#include "platform/UnixSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The self-pipe: the handler writes the signal number, the event loop reads it.
int g_pipe[2] = {-1, -1};

void onSignal(int number) {
    // The interrupted code may be about to read errno, so a failed write must not change it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void handle(int number, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
} // namespace

UnixSignals::UnixSignals(QObject* parent) : QObject(parent) {
    // Non-blocking ends keep the handler from waiting on a full pipe and let drain() stop at an
    // empty one.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignals::drain);
    for (int number : kSignals)
        handle(number, onSignal);
}

UnixSignals::~UnixSignals() {
    // The default actions come back first, so that a later signal does not write to a closed
    // descriptor.
    for (int number : kSignals)
        handle(number, SIG_DFL);
    if (g_pipe[0] >= 0) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
}

void UnixSignals::drain() {
    unsigned char bytes[64];
    ssize_t n;
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == SIGHUP)
                emit reloadRequested();
            else
                emit terminateRequested(bytes[i]);
        }
    }
}
