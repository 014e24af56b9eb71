#pragma once

#include "platform/Notifier.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <optional>

// An image as the notification service takes it: rows of RGBA bytes, top row first.
struct NotificationImage {
    int width = 0;
    int height = 0;
    QByteArray rgba; // width * 4 bytes a row
};

// Notifications through the desktop's notification service, org.freedesktop.Notifications on
// the session bus: app name "Korvane", the program icon as image data, urgency critical or
// normal, and one action "Show" (also the notification's default action). Calls go out without
// waiting for their answers, so a slow or stuck service never holds up a pass; the service's
// ids are learnt from the answers and used to replace and close earlier notifications.
//
// A service that announces "body-markup" reads the body as markup, where a host's address from
// machines.dat could make a link or garble the text: for such a service "&", "<" and ">" in the
// body are escaped. The capabilities are asked once for each process that owns the service (a
// new owner on the bus, or an answer from another one than was asked, asks again); the first
// notification for a new owner waits for its answer.
class DBusNotifier final : public QObject, public Notifier {
    Q_OBJECT
public:
    static inline const QString Service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString Path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString ShowAction = QStringLiteral("show");

    explicit DBusNotifier(const QDBusConnection& bus, NotificationImage icon = {},
                          QObject* parent = nullptr);

    // A service owns the name now or the bus can start one.
    bool isAvailable() override;
    void show(const Notification& notification) override;

    // The service's id of a notification shown, once its answer has come (0 before or never).
    quint32 serviceId(quint32 id) const { return m_serviceIds.value(id); }

    // text with "&", "<" and ">" as the entities of markup.
    static QString escapeMarkup(const QString& text);

private slots:
    void actionInvoked(uint serviceId, const QString& action);
    void notificationClosed(uint serviceId, uint reason);

private:
    bool waitsForAnId(const Notification& notification) const;
    void send(const Notification& notification);
    // Sends the waiting notifications in their order, as far as nothing holds them.
    void sendWaiting();
    void askCapabilities();
    void ownerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);
    // An answer came from sender: if it is not the owner whose capabilities are known, they
    // are forgotten.
    void heardFrom(const QString& sender);

    QDBusConnection m_bus;
    NotificationImage m_icon;
    QHash<quint32, quint32> m_serviceIds; // the program's ids to the service's, while shown
    QSet<quint32> m_pending;              // Notify calls not answered yet
    QList<Notification> m_waiting;        // to go out once the ids they refer to are known
    QSet<quint32> m_ours;                 // every service id of ours (a closed one may still
                                          // report its action after the close)
    QDBusServiceWatcher m_watcher;
    QString m_owner;                  // the service's owner as the bus last told, or empty
    QString m_capabilitiesOf;         // the unique name whose capabilities are known
    std::optional<bool> m_bodyMarkup; // whether it announced "body-markup"; none while unknown
    bool m_asking = false;            // a GetCapabilities call is on its way
};
