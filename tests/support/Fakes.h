#pragma once

// Fakes of the platform services for tests: scripted echo, recording beeper and messages, a
// settable clock, and a temporary program folder.

#include "core/pass/Probe.h"
#include "platform/Beeper.h"
#include "platform/Clock.h"
#include "platform/EchoService.h"
#include "platform/NameLookup.h"
#include "platform/Notifier.h"
#include "platform/NotifyIcon.h"
#include "platform/Platform.h"
#include "platform/ProgramRunner.h"
#include "platform/UrlOpener.h"
#include "platform/UserMessages.h"
#include "support/ProbeNotation.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>

// The address of a dotted IPv4 text or an IPv6 literal, as the tests write them.
inline IpAddress testAddressOf(const QString& text) {
    if (const std::optional<Ipv6Address> v6 = parseIpv6Literal(text)) return IpAddress::fromV6(*v6);
    return IpAddress::fromV4(*ipToAddress(text));
}

class ScriptedEcho : public EchoService {
public:
    // Result for an address text in the tests' notation (ProbeNotation.h): whole ms, or minus a
    // status; addresses not scripted answer with defaultResult.
    void script(const QString& address, qint32 result) { script(address, resultMs(result)); }
    // The same with the round trip in microseconds.
    void scriptUs(const QString& address, qint32 us) { script(address, resultUs(us)); }
    // An IPv6 literal scripts that address.
    void script(const QString& address, ProbeResult result) {
        const IpAddress a = testAddressOf(address);
        if (a.isV6)
            m_results6.insert(a.text(), result);
        else
            m_results[a.v4] = result;
    }
    qint32 defaultResult = 1; // ms, or minus a status
    QString unavailable;
    QList<QList<quint32>> batches;
    // The IPv6 addresses of each batch that had some, as texts.
    QList<QStringList> batches6;

    QList<ProbeResult> echoBatchUs(const QList<quint32>& addresses, int) override {
        batches.append(addresses);
        QList<ProbeResult> out;
        for (quint32 a : addresses)
            out.append(m_results.value(a, resultMs(defaultResult)));
        return out;
    }
    EchoResults echoMixedBatchUs(const QList<quint32>& v4, const QList<Ipv6Address>& v6,
                                 int timeoutMs) override {
        EchoResults out{echoBatchUs(v4, timeoutMs), {}};
        QStringList texts;
        for (const Ipv6Address& a : v6) {
            texts.append(IpAddress::fromV6(a).text());
            out.v6.append(m_results6.value(texts.back(), resultMs(defaultResult)));
        }
        batches6.append(texts);
        return out;
    }
    QString unavailableReason() const override { return unavailable; }

private:
    QHash<quint32, ProbeResult> m_results;
    QHash<QString, ProbeResult> m_results6;
};

// Name lookups answered from a table: a name's addresses (IPv4 and IPv6 texts, in the order
// they are given for Any) or a failure; a name not in the table does not exist. Lookups are
// answered inside lookUp, or kept until release() while held.
class ScriptedNames : public NameLookup {
public:
    void answer(const QString& name, const QStringList& addresses, int ttlSeconds = 60) {
        NameAnswer a;
        a.outcome = NameAnswer::Outcome::Found;
        a.ttlSeconds = ttlSeconds;
        for (const QString& text : addresses)
            a.addresses.append(testAddressOf(text));
        m_answers.insert(name, a);
    }
    void fail(const QString& name, NameAnswer::Outcome outcome) {
        NameAnswer a;
        a.outcome = outcome;
        m_answers.insert(name, a);
    }
    bool hold = false;
    // Every lookup asked for: the name and its family (while record is on).
    QList<QPair<QString, AddressFamily>> asked;
    bool record = true;

    void lookUp(const QString& name, AddressFamily family, Done done) override {
        if (record) asked.append({name, family});
        m_held.append({name, family, std::move(done)});
        if (!hold) release();
    }
    // Answers the lookups kept so far.
    void release() {
        for (const Held& h : std::exchange(m_held, {}))
            h.done(answerFor(h.name, h.family));
    }

private:
    struct Held {
        QString name;
        AddressFamily family;
        Done done;
    };
    NameAnswer answerFor(const QString& name, AddressFamily family) const {
        const auto it = m_answers.constFind(name);
        if (it == m_answers.constEnd()) return {NameAnswer::Outcome::NotFound, {}, 0};
        NameAnswer a = *it;
        if (family != AddressFamily::Any)
            a.addresses.removeIf(
                [family](const IpAddress& ip) { return ip.isV6 != (family == AddressFamily::V6); });
        if (a.outcome == NameAnswer::Outcome::Found && a.addresses.isEmpty())
            a.outcome = NameAnswer::Outcome::NoAddress;
        return a;
    }
    QHash<QString, NameAnswer> m_answers;
    QList<Held> m_held;
};

class RecordingBeeper : public Beeper {
public:
    QList<QPair<int, int>> beeps;
    void beep(int hz, int ms) override { beeps.append({hz, ms}); }
};

class SettableClock : public Clock {
public:
    QDateTime when = QDateTime(QDate(2026, 12, 20), QTime(9, 30, 15));
    QDateTime now() const override { return when; }
};

class RecordingMessages : public UserMessages {
public:
    QList<QPair<QString, QString>> shown;
    void message(const QString& caption, const QString& text) override {
        shown.append({caption, text});
    }
};

class RecordingRunner : public ProgramRunner {
public:
    struct Start {
        QString program;
        QStringList arguments;
    };
    QList<Start> started;
    bool succeed = true;
    bool startDetached(const QString& program, const QStringList& arguments) override {
        started.append({program, arguments});
        return succeed;
    }
    // What a watched program that started reports when it ends (empty: it ended well).
    QString watchedFailure;
    void startWatched(const QString& program, const QStringList& arguments,
                      FailureHandler onFailure) override {
        started.append({program, arguments});
        if (!succeed)
            onFailure(program + QStringLiteral(" could not be started"));
        else if (!watchedFailure.isEmpty())
            onFailure(watchedFailure);
    }
};

class RecordingUrls : public UrlOpener {
public:
    QStringList opened;
    bool succeed = true;
    bool openUrl(const QString& url) override {
        opened.append(url);
        return succeed;
    }
    using UrlOpener::openUrl;
};

// A notification-area icon that records what is done with it; a test fires its gestures.
class FakeNotifyIcon : public NotifyIcon {
public:
    bool available = true;   // the desktop has a notification area
    bool addSucceeds = true; // the icon can be shown there
    QRect place;             // the icon's place on the screen (empty: not told)
    int adds = 0;
    int removes = 0;
    QStringList tips;    // the tip of each add
    QList<State> states; // each state set
    bool shown = false;

    bool isAvailable() const override { return available; }
    bool add(const QString& t) override {
        ++adds;
        tips.append(t);
        tip = t;
        shown = addSucceeds;
        return shown;
    }
    void remove() override {
        ++removes;
        shown = false;
    }
    bool isShown() const override { return shown; }
    void setIcon(State state) override { states.append(state); }
    QString tip; // the tip now: the last add's or setTip's
    void setTip(const QString& t) override { tip = t; }
    QRect geometry() const override { return shown ? place : QRect(); }
    struct Message {
        QString title, text;
        bool critical;
    };
    QList<Message> messages; // each balloon shown
    void showMessage(const QString& title, const QString& text, bool critical) override {
        if (shown) messages.append({title, text, critical});
    }

    void doubleClick() {
        if (onLeftDoubleClick) onLeftDoubleClick();
    }
    void rightPress() {
        if (onRightPress) onRightPress();
    }
};

// A notification service that records what it is asked; a test chooses the user's "Show".
class RecordingNotifier : public Notifier {
public:
    bool available = true;
    int availabilityQuestions = 0;
    QList<Notification> shown;
    bool isAvailable() override {
        ++availabilityQuestions;
        return available;
    }
    void show(const Notification& n) override { shown.append(n); }
    QStringList summaries() const {
        QStringList out;
        for (const Notification& n : shown)
            out << n.summary;
        return out;
    }
    void chooseShow() {
        if (onShow) onShow();
    }
};

// A platform of fakes over a fresh temporary program folder.
struct FakePlatform {
    QTemporaryDir folder;
    Platform platform;
    ScriptedEcho* echo;
    RecordingBeeper* beeper;
    SettableClock* clock;
    RecordingMessages* messages;
    RecordingRunner* runner;
    RecordingUrls* urls;
    // The one notification icon the platform hands out; it stays valid while its owner lives.
    FakeNotifyIcon* notifyIcon;
    RecordingNotifier* notifier;
    ScriptedNames* names;

    FakePlatform() {
        platform.programFolder = folder.path();
        platform.echo = std::make_unique<ScriptedEcho>();
        platform.beeper = std::make_unique<RecordingBeeper>();
        platform.clock = std::make_unique<SettableClock>();
        platform.messages = std::make_unique<RecordingMessages>();
        platform.runner = std::make_unique<RecordingRunner>();
        platform.urls = std::make_unique<RecordingUrls>();
        runner = static_cast<RecordingRunner*>(platform.runner.get());
        urls = static_cast<RecordingUrls*>(platform.urls.get());
        echo = static_cast<ScriptedEcho*>(platform.echo.get());
        beeper = static_cast<RecordingBeeper*>(platform.beeper.get());
        clock = static_cast<SettableClock*>(platform.clock.get());
        messages = static_cast<RecordingMessages*>(platform.messages.get());
        auto icon =
            std::make_shared<std::unique_ptr<NotifyIcon>>(std::make_unique<FakeNotifyIcon>());
        notifyIcon = static_cast<FakeNotifyIcon*>(icon->get());
        platform.makeNotifyIcon = [icon] { return std::move(*icon); };
        platform.notifier = std::make_unique<RecordingNotifier>();
        notifier = static_cast<RecordingNotifier*>(platform.notifier.get());
        platform.names = std::make_unique<ScriptedNames>();
        names = static_cast<ScriptedNames*>(platform.names.get());
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    void write(const QString& name, const QByteArray& data) const {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(data);
    }

    QByteArray read(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QStringList lines(const QString& name) const {
        QStringList out = QString::fromLocal8Bit(read(name)).split(QStringLiteral("\r\n"));
        if (!out.isEmpty() && out.back().isEmpty()) out.removeLast();
        return out;
    }
};
