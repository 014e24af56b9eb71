#include "platform/ToneQueue.h"

#include <QTest>

#include <mutex>
#include <semaphore>

class TestToneQueue : public QObject {
    Q_OBJECT
private slots:
    void playsInOrder();
    void dropsBeyondTheBoundWhileBusy();
};

void TestToneQueue::playsInOrder() {
    std::mutex m;
    QList<int> played;
    {
        ToneQueue queue(
            [&](const ToneQueue::Tone& t) {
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
        [&](const ToneQueue::Tone&) {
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

QTEST_GUILESS_MAIN(TestToneQueue)
#include "tst_tonequeue.moc"
