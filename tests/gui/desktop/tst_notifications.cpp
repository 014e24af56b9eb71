// Desktop notifications from the running program: through the notification service on a real
// session bus (a dbus-daemon this test starts, with a notification server of the test's own),
// through the tray's balloon where the bus has no service, and the host menu's switch.

#include "core/settings/RegistryAccess.h"
#include "gui/App.h"
#include "gui/main/MainWindow.h"
#include "gui/main/TrayController.h"
#include "platform/DBusNotifier.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMenu>
#include <QProcess>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace {
constexpr qint32 kTimedOut = -11010;
} // namespace

// org.freedesktop.Notifications as a desktop offers it, recording each call.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app, icon, summary, body;
        uint replaces = 0;
        QStringList actions;
        int urgency = -1;
        QSize image = {};
        uint id = 0; // the id this server gave it
    };
    QList<Call> calls;
    QList<uint> closed;
    uint nextId = 100;
    QStringList capabilities{"body", "actions"};
    int capabilityCalls = 0;

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
        Call c{app, icon, summary, body, replaces, actions};
        c.urgency = hints.value("urgency", -1).toInt();
        if (hints.contains("image-data")) {
            const QDBusArgument image = hints.value("image-data").value<QDBusArgument>();
            int w = 0, h = 0, stride = 0, bits = 0, channels = 0;
            bool alpha = false;
            QByteArray pixels;
            image.beginStructure();
            image >> w >> h >> stride >> alpha >> bits >> channels >> pixels;
            image.endStructure();
            if (stride == w * 4 && alpha && bits == 8 && channels == 4 &&
                pixels.size() == stride * h)
                c.image = QSize(w, h);
        }
        c.id = replaces ? replaces : nextId++;
        calls.append(c);
        return c.id;
    }
    void CloseNotification(uint id) { closed.append(id); }
    QStringList GetCapabilities() {
        ++capabilityCalls;
        return capabilities;
    }
    QString GetServerInformation(QString& vendor, QString& version, QString& protocol) {
        vendor = "Korvane tests";
        version = "1";
        protocol = "1.2";
        return "recorder";
    }
};

class TestNotifications : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void downAndRecoveryThroughTheBus();
    void showBringsTheWindowBack();
    void massRecoveryClosesOutdatedNotifications();
    void noServiceFallsBackToTheBalloon();
    void switchPersistsAndOffSendsNothing();
    void bodyMarkupFollowsTheService_data();
    void bodyMarkupFollowsTheService();

private:
    QProcess m_daemon;
    QString m_address;
    QTemporaryDir m_busDir;
    int m_connections = 0;
    std::unique_ptr<NotificationServer> m_server;
    std::unique_ptr<QDBusConnection> m_serverBus;
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;
    DBusNotifier* notifier = nullptr;
    QString clientName;       // the unique bus name of the program's connection
    QString clientConnection; // and its connection's name in this process

    QDBusConnection connect(const QString& role) {
        return QDBusConnection::connectToBus(
            m_address, QStringLiteral("%1-%2").arg(role).arg(++m_connections));
    }
    void startServer(const QStringList& capabilities = {"body", "actions"}) {
        m_server = std::make_unique<NotificationServer>();
        m_server->capabilities = capabilities;
        m_serverBus = std::make_unique<QDBusConnection>(connect("server"));
        QVERIFY(m_serverBus->registerObject(DBusNotifier::Path, m_server.get(),
                                            QDBusConnection::ExportAllSlots));
        QVERIFY(m_serverBus->registerService(DBusNotifier::Service));
    }
    void newApp() {
        app.reset();
        fake->platform.notifier.reset();
        const QDBusConnection bus = connect("client");
        clientName = bus.baseService();
        clientConnection = bus.name();
        NotificationImage icon{2, 2, QByteArray(16, '\x7f')};
        auto n = std::make_unique<DBusNotifier>(bus, icon);
        notifier = n.get();
        fake->platform.notifier = std::move(n);
        // A new icon for each program run, as the native platform makes one.
        fake->platform.makeNotifyIcon = [this] {
            auto icon = std::make_unique<FakeNotifyIcon>();
            fake->notifyIcon = icon.get();
            return icon;
        };
        app = std::make_unique<App>(fake->platform);
    }
    // The stored settings of an earlier run: Pings 1, so a failure is reported at once.
    void storeSettings() {
        RegistryAccess reg(*fake->platform.registry, *fake->messages);
        reg.createKey(RegistryAccess::SettingsKey);
        reg.setBinaryValue(RegistryAccess::SettingsKey, "Installed", "True");
        reg.setBinaryValue(RegistryAccess::SettingsKey, "Pings", "1");
        reg.setBinaryValue(RegistryAccess::SettingsKey, "Delay", "30");
    }
    MainWindow* start(const QByteArray& machines) {
        fake->write("machines.dat", machines);
        loadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
        return app->showMain();
    }
    void later(int seconds) { fake->clock->when = fake->clock->when.addSecs(seconds); }
    QAction* notifyItem(MainWindow* w) {
        QTableView* grid = w->grid();
        const QPoint onRow = grid->visualRect(grid->model()->index(0, 1)).center();
        QTest::mousePress(grid->viewport(), Qt::RightButton, {}, onRow);
        QTest::mouseRelease(grid->viewport(), Qt::RightButton, {}, onRow);
        if (!QTest::qWaitFor([w] { return w->hostMenu()->isVisible(); })) return nullptr;
        return w->hostMenu()->findChild<QAction*>("mnuNotify");
    }
};

void TestNotifications::initTestCase() {
    QVERIFY(m_busDir.isValid());
    // A session bus of its own, with no service folders: nothing is started on demand, so the
    // only notification service is the one a test registers.
    const QString config = m_busDir.filePath("session.conf");
    QFile f(config);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                           "<auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                .arg(m_busDir.path())
                .toUtf8());
    f.close();
    m_daemon.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
    QVERIFY2(m_daemon.waitForStarted(), "dbus-daemon (Debian dbus) did not start");
    QVERIFY(m_daemon.waitForReadyRead(5000));
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
}

void TestNotifications::cleanupTestCase() {
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

void TestNotifications::init() {
    fake = std::make_unique<FakePlatform>();
    fake->platform.registry = std::make_unique<FileRegistryStore>(fake->path("registry.reg"));
    storeSettings();
    startServer();
    newApp();
}

void TestNotifications::cleanup() {
    app.reset();
    fake.reset();
    if (m_serverBus) {
        m_serverBus->unregisterService(DBusNotifier::Service);
        QDBusConnection::disconnectFromBus(m_serverBus->name());
    }
    m_serverBus.reset();
    m_server.reset();
}

void TestNotifications::downAndRecoveryThroughTheBus() {
    fake->echo->script("127.0.0.2", kTimedOut);
    MainWindow* w = start("up,127.0.0.1,0\r\nrouter,127.0.0.2,0\r\n");
    QTRY_COMPARE(m_server->calls.size(), 1);
    const NotificationServer::Call down = m_server->calls[0];
    QCOMPARE(down.app, QStringLiteral("Korvane"));
    QCOMPARE(down.summary, QStringLiteral("router stopped answering"));
    QCOMPARE(down.body, QStringLiteral("127.0.0.2: request_timed_out"));
    QCOMPARE(down.urgency, 2);
    QCOMPARE(down.replaces, 0u);
    QCOMPARE(down.image, QSize(2, 2));
    QVERIFY(down.actions.indexOf("show") % 2 == 0);
    QCOMPARE(down.actions.value(down.actions.indexOf("show") + 1), QStringLiteral("Show"));

    later(30);
    w->monitor().runPass(); // reported again: the same outage
    later(220);
    fake->echo->script("127.0.0.2", 3);
    w->monitor().runPass();
    QTRY_COMPARE(m_server->calls.size(), 2);
    const NotificationServer::Call up = m_server->calls[1];
    QCOMPARE(up.summary, QStringLiteral("router is answering again after 4 min 10 s"));
    QCOMPARE(up.body, QStringLiteral("127.0.0.2"));
    QCOMPARE(up.urgency, 1);
    QCOMPARE(up.replaces, down.id);
    QCOMPARE(w->monitor().errors().count(), 2); // the error list as ever

    // A recovery in the pass right after the report, before the service has answered the
    // report's call, still replaces it.
    fake->echo->script("127.0.0.2", kTimedOut);
    w->monitor().runPass();
    fake->echo->script("127.0.0.2", 3);
    w->monitor().runPass();
    QTRY_COMPARE(m_server->calls.size(), 4);
    QCOMPARE(m_server->calls[2].summary, QStringLiteral("router stopped answering"));
    QCOMPARE(m_server->calls[3].replaces, m_server->calls[2].id);
}

void TestNotifications::showBringsTheWindowBack() {
    fake->echo->script("127.0.0.2", kTimedOut);
    MainWindow* w = start("router,127.0.0.2,0\r\n");
    QTRY_COMPARE(m_server->calls.size(), 1);
    QTRY_VERIFY(notifier->serviceId(1) != 0);
    QTest::mouseClick(w->toolButton(ToolCommand::Minimize), Qt::LeftButton);
    QVERIFY(app->tray()->inTray());
    QVERIFY(!w->isVisible());

    auto invoke = [this](uint id, const QString& action) {
        QDBusMessage signal =
            QDBusMessage::createSignal(DBusNotifier::Path, DBusNotifier::Service, "ActionInvoked");
        signal << id << action;
        QVERIFY(m_serverBus->send(signal));
    };
    invoke(m_server->calls[0].id + 7, "show"); // another program's notification
    invoke(m_server->calls[0].id, "other");
    QTest::qWait(200);
    QVERIFY(!w->isVisible());
    invoke(m_server->calls[0].id, "show");
    QTRY_VERIFY(w->isVisible());
    QVERIFY(!app->tray()->inTray());
    QCOMPARE(fake->notifyIcon->removes, 1);

    // With the window shown but minimized, "Show" restores it.
    w->showMinimized();
    QTRY_VERIFY(w->isMinimized());
    invoke(m_server->calls[0].id, "default");
    QTRY_VERIFY(!w->isMinimized());
    QVERIFY(w->isVisible());
}

void TestNotifications::massRecoveryClosesOutdatedNotifications() {
    fake->echo->script("127.0.0.1", kTimedOut);
    MainWindow* w = start("a,127.0.0.1,0\r\nb,127.0.0.2,0\r\nc,127.0.0.3,0\r\n");
    QTRY_COMPARE(m_server->calls.size(), 1);
    fake->echo->script("127.0.0.2", kTimedOut);
    fake->echo->script("127.0.0.3", kTimedOut);
    w->monitor().runPass();
    QTRY_COMPARE(m_server->calls.size(), 3);
    QTRY_VERIFY(notifier->serviceId(3) != 0);
    fake->echo->defaultResult = 2;
    for (const char* a : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
        fake->echo->script(a, 2);
    w->monitor().runPass();
    QTRY_COMPARE(m_server->calls.size(), 4);
    QCOMPARE(m_server->calls[3].summary, QStringLiteral("3 hosts are answering again: a, b and c"));
    QCOMPARE(m_server->calls[3].replaces, m_server->calls[0].id);
    QTRY_COMPARE(m_server->closed, (QList<uint>{m_server->calls[1].id, m_server->calls[2].id}));
}

void TestNotifications::noServiceFallsBackToTheBalloon() {
    m_serverBus->unregisterService(DBusNotifier::Service);
    QVERIFY(!notifier->isAvailable());
    fake->echo->script("127.0.0.2", kTimedOut);
    MainWindow* w = start("router,127.0.0.2,0\r\n");
    // No tray icon while the window is shown: nothing, and nothing goes wrong.
    QVERIFY(!app->tray());
    QTest::mouseClick(w->toolButton(ToolCommand::Minimize), Qt::LeftButton);
    QVERIFY(app->tray()->inTray());
    fake->echo->script("127.0.0.2", 1);
    w->monitor().runPass();
    fake->echo->script("127.0.0.2", kTimedOut);
    w->monitor().runPass();
    QCOMPARE(fake->notifyIcon->messages.size(), 2);
    QCOMPARE(fake->notifyIcon->messages[0].title,
             QStringLiteral("router is answering again after 0 s"));
    QVERIFY(!fake->notifyIcon->messages[0].critical);
    QCOMPARE(fake->notifyIcon->messages[1].title, QStringLiteral("router stopped answering"));
    QCOMPARE(fake->notifyIcon->messages[1].text, QStringLiteral("127.0.0.2: request_timed_out"));
    QVERIFY(fake->notifyIcon->messages[1].critical);
    // A click on the balloon brings the window back.
    fake->notifyIcon->onMessageClicked();
    QVERIFY(w->isVisible());
    QVERIFY(m_server->calls.isEmpty());

    // A service that comes later takes over.
    QVERIFY(m_serverBus->registerService(DBusNotifier::Service));
    QVERIFY(notifier->isAvailable());
    QTest::mouseClick(w->toolButton(ToolCommand::Minimize), Qt::LeftButton);
    fake->echo->script("127.0.0.2", 1);
    w->monitor().runPass();
    QTRY_COMPARE(m_server->calls.size(), 1);
    QCOMPARE(fake->notifyIcon->messages.size(), 2);
}

void TestNotifications::switchPersistsAndOffSendsNothing() {
    const QByteArray machines = "router,127.0.0.2,0\r\n";
    MainWindow* w = start(machines);
    QAction* item = notifyItem(w);
    QVERIFY(item);
    QVERIFY(item->isCheckable());
    QVERIFY(item->isChecked()); // on by default
    item->trigger();
    w->hostMenu()->close();
    QVERIFY(fake->read("registry.reg").contains("\"Notify\"=\"0\""));

    // The next run starts switched off, and its passes send nothing to the bus at all: a
    // monitor of the bus records every message of the program's connection between two marks.
    newApp();
    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::MergedChannels);
    monitor.start("dbus-monitor",
                  {"--address", m_address, QStringLiteral("sender='%1'").arg(clientName)});
    QVERIFY(monitor.waitForStarted());
    QString seen;
    auto mark = [&](const QString& name) {
        for (int i = 0; i < 50; ++i) {
            QDBusConnection(clientConnection).interface()->isServiceRegistered(name);
            if (QTest::qWaitFor(
                    [&] {
                        seen += QString::fromUtf8(monitor.readAll());
                        return seen.contains(name);
                    },
                    100))
                return true;
        }
        return false;
    };
    QVERIFY(mark("org.korvane.Before"));
    const qsizetype from = seen.size();
    fake->echo->script("127.0.0.2", kTimedOut);
    w = start(machines);
    later(60);
    fake->echo->script("127.0.0.2", 1);
    w->monitor().runPass();
    QCOMPARE(w->monitor().errors().count(), 1);
    QCOMPARE(notifyItem(w)->isChecked(), false);
    w->hostMenu()->close();
    QVERIFY(mark("org.korvane.After"));
    const QString between = seen.mid(from, seen.indexOf("org.korvane.After") - from);
    QCOMPARE(between.count("method call"), 1); // the mark's own
    QVERIFY(m_server->calls.isEmpty());
    monitor.kill();
    monitor.waitForFinished();

    // Switched on again: the next outage reaches the service.
    notifyItem(w)->trigger();
    w->hostMenu()->close();
    QVERIFY(fake->read("registry.reg").contains("\"Notify\"=\"1\""));
    fake->echo->script("127.0.0.2", kTimedOut);
    w->monitor().runPass();
    QTRY_COMPARE(m_server->calls.size(), 1);
}

void TestNotifications::bodyMarkupFollowsTheService_data() {
    QTest::addColumn<bool>("firstReadsMarkup");
    QTest::newRow("markup, then a service without") << true;
    QTest::newRow("no markup, then a service with") << false;
}

// A host whose name and address are markup: where the service reads the body as markup, the
// body arrives escaped; the summary is plain text by the protocol and arrives as it is. The
// capabilities are asked once per service process: a service started anew is asked again.
void TestNotifications::bodyMarkupFollowsTheService() {
    QFETCH(bool, firstReadsMarkup);
    const QStringList markup{"body", "body-markup", "body-hyperlinks", "actions"};
    const QStringList plain{"body", "actions"};
    m_serverBus->unregisterService(DBusNotifier::Service);
    QDBusConnection::disconnectFromBus(m_serverBus->name());
    startServer(firstReadsMarkup ? markup : plain);

    const QString name = "<b>bold</b> &amp; <a href=\"file:///etc/passwd\">x</a>";
    const QString address = "<a href=\"file:///etc/passwd\">&amp;<b>";
    const QByteArray odd = (name + u',' + address + ",0\r\n").toUtf8();
    const QByteArray up = "up,127.0.0.1,0\r\n";
    const QString body = address + ": bad_destination";
    const QString escaped =
        "&lt;a href=\"file:///etc/passwd\"&gt;&amp;amp;&lt;b&gt;: bad_destination";
    MainWindow* w = start(up + odd); // the address does not convert: reported at once
    QTRY_COMPARE(m_server->calls.size(), 1);
    QCOMPARE(m_server->calls[0].summary, name + " stopped answering");
    QCOMPARE(m_server->calls[0].body, firstReadsMarkup ? escaped : body);

    // The host leaves the list and comes back: a new outage, told to the same service, which
    // is not asked again.
    auto newOutage = [&] {
        fake->write("machines.dat", up);
        w->monitor().reloadAndRunPass();
        fake->write("machines.dat", up + odd);
        w->monitor().reloadAndRunPass();
    };
    newOutage();
    QTRY_COMPARE(m_server->calls.size(), 2);
    QCOMPARE(m_server->calls[1].body, m_server->calls[0].body);
    QCOMPARE(m_server->capabilityCalls, 1);

    // The service ends and another one starts.
    m_serverBus->unregisterService(DBusNotifier::Service);
    QDBusConnection::disconnectFromBus(m_serverBus->name());
    startServer(firstReadsMarkup ? plain : markup);
    // The program's connection has heard of the new owner once it answers about it.
    QCOMPARE(
        QDBusConnection(clientConnection).interface()->serviceOwner(DBusNotifier::Service).value(),
        m_serverBus->baseService());
    QCoreApplication::processEvents();
    newOutage();
    QTRY_COMPARE(m_server->calls.size(), 1);
    QCOMPARE(m_server->calls[0].summary, name + " stopped answering");
    QCOMPARE(m_server->calls[0].body, firstReadsMarkup ? body : escaped);
    QCOMPARE(m_server->capabilityCalls, 1);
}

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
