/*
 * Shows notifications over D-Bus as a chain of asynchronous calls. show either sends at once or
 * queues in m_waiting, and the answers to GetCapabilities and Notify move the queue on through
 * sendWaiting. send needs m_bodyMarkup to be known, so both of its callers check that first. An id
 * is in m_pending from the Notify call until its answer; a successful answer puts the service's id
 * in m_serviceIds, where a later replacement or close takes it out.
 */
#include "platform/DBusNotifier.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

// The "image-data" hint: (iiibiiay) width, height, row stride, alpha, bits per sample,
// channels, pixels.
struct ImageData {
    // The defaults describe 8-bit RGBA, so send fills in only the size, the stride and the pixels.
    int width = 0, height = 0, stride = 0;
    bool alpha = true;
    int bitsPerSample = 8, channels = 4;
    QByteArray pixels;
};

// The fields must be streamed in exactly the order of the (iiibiiay) signature, since D-Bus
// derives the type from what is written here.
QDBusArgument& operator<<(QDBusArgument& a, const ImageData& i) {
    a.beginStructure();
    a << i.width << i.height << i.stride << i.alpha << i.bitsPerSample << i.channels << i.pixels;
    a.endStructure();
    return a;
}

// Nothing here reads an image back, but qDBusRegisterMetaType needs both operators to register the
// type.
const QDBusArgument& operator>>(const QDBusArgument& a, ImageData& i) {
    a.beginStructure();
    a >> i.width >> i.height >> i.stride >> i.alpha >> i.bitsPerSample >> i.channels >> i.pixels;
    a.endStructure();
    return a;
}

const QString kInterface = DBusNotifier::Service;

} // namespace

Q_DECLARE_METATYPE(ImageData)

DBusNotifier::DBusNotifier(const QDBusConnection& bus, NotificationImage icon, QObject* parent)
    : QObject(parent), m_bus(bus), m_icon(std::move(icon)),
      m_watcher(Service, bus, QDBusServiceWatcher::WatchForOwnerChange) {
    // Must come before the first send: QtDBus cannot marshal an ImageData inside a QVariant until
    // its type is registered.
    qDBusRegisterMetaType<ImageData>();
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &DBusNotifier::ownerChanged);
    // The signals are connected by name, so the SLOT signatures must stay in step with the slots
    // in the class; a mismatch shows only at run time.
    m_bus.connect(Service, Path, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(Service, Path, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
}

// Unlike the calls made by show, these questions to the bus wait for their answers. A name that is
// only activatable counts too, because the bus starts its service on the first call.
bool DBusNotifier::isAvailable() {
    if (!m_bus.isConnected()) return false;
    QDBusConnectionInterface* bus = m_bus.interface();
    if (!bus) return false;
    if (bus->isServiceRegistered(Service).value()) return true;
    return bus->activatableServiceNames().value().contains(Service);
}

QString DBusNotifier::escapeMarkup(const QString& text) {
    QString out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an entity just written is not escaped again:
    // a<b yields one entity between the two letters.
    for (const QChar c : text) {
        if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

void DBusNotifier::show(const Notification& n) {
    // A queue that is not empty holds back even a notification that refers to nothing, so that
    // none overtakes an earlier one. When only an id is missing, nothing is asked here: the Notify
    // answer that brings it calls sendWaiting.
    if (!m_waiting.isEmpty() || !m_bodyMarkup || waitsForAnId(n)) {
        m_waiting.append(n);
        if (!m_bodyMarkup) askCapabilities();
        return;
    }
    send(n);
}

void DBusNotifier::sendWaiting() {
    if (!m_bodyMarkup) {
        if (!m_waiting.isEmpty()) askCapabilities();
        return;
    }
    // Stops at the first one held, even if later ones could go. The condition is checked anew each
    // time because send adds to m_pending: if 8 replaces 7 and both wait, 7 goes out and 8 stays
    // until 7 is answered.
    while (!m_waiting.isEmpty() && !waitsForAnId(m_waiting.front()))
        send(m_waiting.takeFirst());
}

void DBusNotifier::askCapabilities() {
    // One question at a time, however many notifications are queued meanwhile; its answer serves
    // them all.
    if (m_asking) return;
    m_asking = true;
    const QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, kInterface,
                                                             QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Cleared before sendWaiting below, which could not ask again otherwise.
        m_asking = false;
        const QDBusPendingReply<QStringList> reply = *w;
        const QString sender = reply.reply().service();
        // An empty m_owner means that the bus has reported no owner, so there is nothing to
        // compare the sender with and the answer is accepted.
        if (reply.isValid() && !m_owner.isEmpty() && sender != m_owner) {
            // The owner changed while the call was on its way: ask the one there now.
            sendWaiting();
            return;
        }
        // A service that cannot tell is taken to read markup: escaped text is still readable
        // where unescaped markup is not.
        m_bodyMarkup = !reply.isValid() || reply.value().contains(QLatin1String("body-markup"));
        m_capabilitiesOf = reply.isValid() ? sender : m_owner;
        sendWaiting();
    });
}

void DBusNotifier::ownerChanged(const QString&, const QString&, const QString& newOwner) {
    m_owner = newOwner;
    // An answer can be handled before the signal about its sender's arrival; what it told is then
    // already the new owner's and is kept. When the service leaves, newOwner is empty and the
    // knowledge is dropped.
    if (newOwner != m_capabilitiesOf) {
        m_bodyMarkup.reset();
        m_capabilitiesOf.clear();
    }
}

void DBusNotifier::heardFrom(const QString& sender) {
    // Catches a change of owner that a Notify answer reveals before the bus signal does. An empty
    // sender tells nothing.
    if (!m_bodyMarkup || sender.isEmpty() || sender == m_capabilitiesOf) return;
    m_bodyMarkup.reset();
    m_capabilitiesOf.clear();
}

// One that replaces or closes a notification whose id is still on its way waits for it.
bool DBusNotifier::waitsForAnId(const Notification& n) const {
    if (m_pending.contains(n.replaces)) return true;
    for (quint32 id : n.closes)
        if (m_pending.contains(id)) return true;
    return false;
}

void DBusNotifier::send(const Notification& n) {
    // take forgets the id as it closes it. Ids that are unknown or already closed give 0 and are
    // skipped.
    for (quint32 id : n.closes)
        if (const quint32 serviceId = m_serviceIds.take(id))
            m_bus.send(QDBusMessage::createMethodCall(Service, Path, kInterface,
                                                      QStringLiteral("CloseNotification"))
                       << serviceId);

    QVariantMap hints;
    // The cast to uchar matters: it makes the hint a D-Bus byte, the type the notification
    // specification sets for urgency.
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(uchar(n.urgency == Notification::Urgency::Critical ? 2 : 1)));
    // The pixels must fill the stated size exactly, 4 bytes each: a 48 x 48 icon needs 9216 bytes.
    // Otherwise the notification goes out without an image.
    if (m_icon.width > 0 && m_icon.height > 0 &&
        m_icon.rgba.size() == m_icon.width * m_icon.height * 4) {
        ImageData image;
        image.width = m_icon.width;
        image.height = m_icon.height;
        image.stride = m_icon.width * 4;
        image.pixels = m_icon.rgba;
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(image));
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, kInterface, QStringLiteral("Notify"));
    // An unknown or closed n.replaces gives 0, which asks for a new notification. The actions are
    // pairs of key and label, and -1 leaves the display time to the service.
    call << QStringLiteral("Korvane") << uint(m_serviceIds.take(n.replaces)) << QString()
         << n.summary << (*m_bodyMarkup ? escapeMarkup(n.body) : n.body)
         << QStringList{QStringLiteral("default"), QStringLiteral("Show"), ShowAction,
                        QStringLiteral("Show")}
         << hints << int(-1);
    m_pending.insert(n.id);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, id = n.id](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isValid() && reply.value()) {
                    // The id must be stored before sendWaiting runs: if 7 replaces 5 and the
                    // answer for 5 is 31, 7 then goes out replacing 31.
                    m_serviceIds.insert(id, reply.value());
                    m_ours.insert(reply.value());
                    heardFrom(reply.reply().service());
                }
                w->deleteLater();
                // Done for a failed call as well, or those waiting for this id would stay queued.
                // They then find no service id and are shown as new.
                m_pending.remove(id);
                sendWaiting();
            });
}

void DBusNotifier::actionInvoked(uint serviceId, const QString& action) {
    if (action != ShowAction && action != QLatin1String("default")) return;
    // Only our own notifications: the service tells every client of every action.
    if (m_ours.contains(serviceId) && onShow) onShow();
}

void DBusNotifier::notificationClosed(uint serviceId, uint) {
    // A closed notification cannot be replaced; its replacement is shown anew.
    for (auto it = m_serviceIds.begin(); it != m_serviceIds.end(); ++it)
        if (it.value() == serviceId) {
            // Only the mapping goes; the id stays in m_ours.
            m_serviceIds.erase(it);
            return;
        }
}
