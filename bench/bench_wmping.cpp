// The window's event loop and drawing seen from outside, as a window manager or compositor sees
// them. Sends the window _NET_WM_PING every INTERVAL_MS (a ClientMessage of WM_PROTOCOLS, a
// sequence number in its timestamp field) and times each reply, which the window's event loop
// sends back to the root window: a loop blocked for B ms answers the ping sent as the block
// began about B ms late. Meanwhile it notes when the window is drawn on (X Damage: each area the
// window draws, as it reaches the X server).
//
//   bench_wmping WINDOW SECONDS [INTERVAL_MS]
//
// WINDOW: the X id, decimal or 0x hex; INTERVAL_MS: 5 unless given, 0 sends no ping (each costs
// the window's process some CPU time: the drawing alone is watched then).
//
// Prints "ping SEQ SENT_MS DELAY_MS" per ping, SENT_MS the wall clock (ms since the epoch, with a
// fraction) when it went out, DELAY_MS the time to its reply or -1 when none came within 5 s of
// the last ping; and "drawn MS" per area drawn, on the same clock. Then
// "pings=N answered=M late_sends=K" on the standard error (late_sends: pings sent more than an
// interval late because this process itself was not scheduled in time).
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr double kDrainSeconds = 5.0;

double monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double wallMs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!r) return XCB_ATOM_NONE;
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
}

struct Ping {
    double sentMono = 0;
    double sentWall = 0;
    double delay = -1;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_wmping WINDOW SECONDS [INTERVAL_MS]\n");
        return 2;
    }
    const auto window = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    const double seconds = std::atof(argv[2]);
    const double intervalMs = argc > 3 ? std::atof(argv[3]) : 5.0;
    if (window == 0 || seconds <= 0 || intervalMs < 0) {
        std::fprintf(stderr, "bench_wmping: bad window, seconds or interval\n");
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "bench_wmping: cannot open the display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(c, "_NET_WM_PING");
    // The replies go to the root window for the clients that select SubstructureRedirect on it
    // (the window manager, which alone may) and, as Qt sends them, StructureNotify (others send
    // SubstructureNotify); selecting both sees them beside the manager.
    const uint32_t rootMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &rootMask);
    // A window that is not there ends the run with an error instead of silence.
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    if (!attributes) {
        std::fprintf(stderr, "bench_wmping: no window 0x%x\n", unsigned(window));
        return 1;
    }
    std::free(attributes);
    // Every area the window draws on, as raw rectangles (no region to subtract).
    const xcb_query_extension_reply_t* damageExt = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damageExt || !damageExt->present) {
        std::fprintf(stderr, "bench_wmping: the X server has no DAMAGE extension\n");
        return 1;
    }
    std::free(xcb_damage_query_version_reply(
        c, xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
    xcb_damage_create(c, xcb_generate_id(c), window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    xcb_flush(c);
    const uint8_t damageNotify = damageExt->first_event + XCB_DAMAGE_NOTIFY;
    std::vector<double> drawn;

    std::vector<Ping> pings;
    if (intervalMs > 0) pings.reserve(size_t(seconds * 1000 / intervalMs) + 16);
    int lateSends = 0;
    const double start = monotonicMs();
    const double stopSending = start + seconds * 1000;
    double nextSend = start;
    double stopAt = stopSending + kDrainSeconds * 1000;
    size_t answered = 0;
    const int fd = xcb_get_file_descriptor(c);
    for (;;) {
        const double now = monotonicMs();
        if (now >= stopAt || (now >= stopSending && answered == pings.size())) break;
        if (intervalMs > 0 && now >= nextSend && now < stopSending) {
            xcb_client_message_event_t ev{};
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = window;
            ev.type = protocols;
            ev.data.data32[0] = ping;
            ev.data.data32[1] = uint32_t(pings.size()); // the timestamp field: the sequence
            ev.data.data32[2] = window;
            pings.push_back({now, wallMs(), -1});
            xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
            xcb_flush(c);
            nextSend += intervalMs;
            // Behind by more than an interval: this process was not scheduled; no burst to catch up.
            if (nextSend < now) {
                ++lateSends;
                nextSend = now + intervalMs;
            }
        }
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == damageNotify) {
                if (monotonicMs() < stopSending) drawn.push_back(wallMs());
            } else if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
                const uint32_t seq = m->data.data32[1];
                if (m->type == protocols && m->data.data32[0] == ping && m->window == root &&
                    m->data.data32[2] == window && seq < pings.size() && pings[seq].delay < 0) {
                    pings[seq].delay = monotonicMs() - pings[seq].sentMono;
                    ++answered;
                }
            }
            std::free(e);
        }
        if (xcb_connection_has_error(c)) {
            std::fprintf(stderr, "bench_wmping: the display connection broke\n");
            break;
        }
        const double wake =
            monotonicMs() < stopSending ? (intervalMs > 0 ? nextSend : stopSending) : stopAt;
        const double waitMs = wake - monotonicMs();
        pollfd p{fd, POLLIN, 0};
        // Rounded up, so that the loop never spins on a wait shorter than a ms.
        poll(&p, 1, waitMs > 0 ? int(waitMs) + 1 : 0);
    }
    for (size_t i = 0; i < pings.size(); ++i)
        std::printf("ping %zu %.3f %.3f\n", i, pings[i].sentWall, pings[i].delay);
    for (double t : drawn)
        std::printf("drawn %.3f\n", t);
    std::fprintf(stderr, "pings=%zu answered=%zu late_sends=%d\n", pings.size(), answered,
                 lateSends);
    xcb_disconnect(c);
    return 0;
}
