#include "platform/ToneQueue.h"

#include <QTest>

#include <chrono>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

class TestToneQueue : public QObject {
    Q_OBJECT
private slots:
    void playsInOrder();
    void dropsBeyondTheBoundWhileBusy();
    void destructionDoesNotWaitForTheTone();
    void destructionStopsTheToneThatPlays();
};

void TestToneQueue::playsInOrder() {
    std::mutex m;
    QList<int> played;
    {
        ToneQueue queue(
            [&](const ToneQueue::Tone& t, const std::atomic<bool>&) {
                std::lock_guard lock(m);
                played.append(t.hz);
            },
            2000);
        for (int hz : {400, 800, 1200})
            QVERIFY(queue.add({hz, 190}));
        QTRY_VERIFY([&] {
            std::lock_guard lock(m);
            return played.size() == 3;
        }());
    }
    QCOMPARE(played, (QList<int>{400, 800, 1200}));
}

void TestToneQueue::dropsBeyondTheBoundWhileBusy() {
    std::counting_semaphore<100> gate(0);
    std::atomic<int> played = 0;
    ToneQueue queue(
        [&](const ToneQueue::Tone&, const std::atomic<bool>&) {
            gate.acquire(); // a tone that takes until the test lets it end
            ++played;
        },
        2000);
    // 10 tones of 190 ms (1,900 ms) fit, the one playing included; the 11th does not. add()
    // returns at once although the player is stuck.
    for (int i = 0; i < 10; ++i)
        QVERIFY(queue.add({800, 190}));
    QVERIFY(!queue.add({800, 190}));
    QVERIFY(queue.add({800, 100})); // 2,000 ms exactly still fits
    QVERIFY(!queue.add({800, 1}));
    gate.release(11);
    QTRY_COMPARE(played.load(), 11);
    QVERIFY(queue.add({800, 190})); // room again once played
    gate.release(1);
    QTRY_COMPARE(played.load(), 12);
}

namespace {
// What a player shares with the test; the player holds it by shared_ptr, as players must. The
// player alone holds a token, through which the test sees when the sound thread has let the
// player go.
struct Played {
    std::counting_semaphore<8> gate{0};
    std::atomic<bool> started = false;
    std::atomic<bool> returned = false;
    std::atomic<bool> sawStop = false;
    std::atomic<int> tones = 0;
};
} // namespace

// A tone that does not end (a device stuck in a write or an open): destroying the queue returns
// while the player still runs, the tones behind it are dropped, and the thread ends by itself
// once the player returns.
void TestToneQueue::destructionDoesNotWaitForTheTone() {
    auto shared = std::make_shared<Played>();
    auto token = std::make_shared<int>();
    std::weak_ptr<int> watch = token;
    auto queue = std::make_unique<ToneQueue>(
        [shared, token](const ToneQueue::Tone&, const std::atomic<bool>&) {
            shared->started = true;
            shared->gate.acquire();
            ++shared->tones;
            shared->returned = true;
        },
        2000);
    token.reset();
    Played& played = *shared;
    for (int i = 0; i < 3; ++i)
        QVERIFY(queue->add({800, 190}));
    QTRY_VERIFY(played.started.load());

    std::atomic<bool> destroyed = false;
    std::thread destroyer([&] {
        queue.reset();
        destroyed = true;
    });
    // However this test ends, the player is let go and the destroying thread joined.
    struct Release {
        Played& played;
        std::thread& destroyer;
        ~Release() {
            played.gate.release(3);
            destroyer.join();
        }
    } release{played, destroyer};

    QTRY_VERIFY(destroyed.load());
    QVERIFY(!played.returned);
    played.gate.release(3);
    QTRY_VERIFY(watch.expired());
    QCOMPARE(played.tones.load(), 1);
}

// A long tone is cut off: the player is told to stop and the thread lets it go.
void TestToneQueue::destructionStopsTheToneThatPlays() {
    auto shared = std::make_shared<Played>();
    auto token = std::make_shared<int>();
    std::weak_ptr<int> watch = token;
    {
        ToneQueue queue(
            [shared, token](const ToneQueue::Tone& tone, const std::atomic<bool>& stopping) {
                shared->started = true;
                for (int ms = 0; ms < tone.ms && !stopping; ++ms)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                shared->sawStop = stopping.load();
                ++shared->tones;
            },
            600000);
        token.reset();
        QVERIFY(queue.add({800, 300000}));
        QVERIFY(queue.add({800, 300000}));
        QTRY_VERIFY(shared->started.load());
    }
    QTRY_VERIFY(watch.expired());
    QVERIFY(shared->sawStop);
    QCOMPARE(shared->tones.load(), 1);
}

QTEST_GUILESS_MAIN(TestToneQueue)
#include "tst_tonequeue.moc"
