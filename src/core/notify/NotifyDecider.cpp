#include "core/notify/NotifyDecider.h"

#include <utility>

namespace {

// "a", "a and b", "a, b and c", "a, b, c and 34 more".
QString nameList(const QStringList& names, int shown) {
    if (names.size() > shown)
        return QStringList(names.mid(0, shown)).join(QStringLiteral(", ")) +
               QStringLiteral(" and %1 more").arg(names.size() - shown);
    if (names.size() == 1) return names.front();
    return QStringList(names.mid(0, names.size() - 1)).join(QStringLiteral(", ")) +
           QStringLiteral(" and ") + names.back();
}

} // namespace

QString NotifyDecider::durationText(qint64 seconds) {
    seconds = std::max<qint64>(seconds, 0);
    const qint64 m = seconds / 60, h = m / 60, d = h / 24;
    auto two = [](qint64 big, const char* bigUnit, qint64 small, const char* smallUnit) {
        QString text = QStringLiteral("%1 %2").arg(big).arg(QLatin1String(bigUnit));
        if (small) text += QStringLiteral(" %1 %2").arg(small).arg(QLatin1String(smallUnit));
        return text;
    };
    if (d) return two(d, "d", h % 24, "h");
    if (h) return two(h, "h", m % 60, "min");
    if (m) return two(m, "min", seconds % 60, "s");
    return QStringLiteral("%1 s").arg(seconds);
}

QString NotifyDecider::withoutControls(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c.category() != QChar::Other_Control) continue;
        c = (c >= u'\t' && c <= u'\r') ? QChar(u' ') : QChar(QChar::ReplacementCharacter);
    }
    return out;
}

QString NotifyDecider::shownName(const QString& name) {
    QString plain = withoutControls(name);
    // Characters are counted whole: a surrogate pair is one and is never split.
    qsizetype cut = 0;
    int count = 0;
    for (qsizetype i = 0; i < plain.size(); ++count) {
        if (count == NameLength - 1) cut = i;
        if (count == NameLength) return plain.left(cut) + QChar(0x2026);
        i += plain[i].isHighSurrogate() && i + 1 < plain.size() && plain[i + 1].isLowSurrogate()
                 ? 2
                 : 1;
    }
    return plain;
}

void NotifyDecider::setHosts(const QList<QString>& keys) {
    m_listed = QSet<QString>(keys.cbegin(), keys.cend());
    m_listGiven = true;
    m_listChanged = true;
    m_seen.clear();
}

NotifyDecider::State NotifyDecider::state(const QString& key) const {
    if (m_down.contains(key)) return State::Down;
    return m_failingSince.contains(key) ? State::Failing : State::Up;
}

void NotifyDecider::beginPass(const QDateTime& at) {
    m_passAt = at;
    if (!m_listGiven) m_seen.clear();
    m_goneDown.clear();
    m_backUp.clear();
    m_recoveredNotes.clear();
}

void NotifyDecider::failed(const Host& host) {
    if (!m_listGiven) m_seen.insert(host.key);
    if (!m_failingSince.contains(host.key)) m_failingSince.insert(host.key, m_passAt);
}

void NotifyDecider::reported(const Host& host, const QString& status) {
    if (!m_listGiven) m_seen.insert(host.key);
    if (!m_failingSince.contains(host.key)) m_failingSince.insert(host.key, m_passAt);
    if (m_down.contains(host.key)) return; // the same outage, told already
    m_down.insert(host.key, 0);            // its notification's id comes at the pass's end
    m_goneDown.append({host, status, 0, 0});
}

void NotifyDecider::answered(const Host& host) {
    if (!m_listGiven) m_seen.insert(host.key);
    const QDateTime since = m_failingSince.take(host.key);
    const auto down = m_down.constFind(host.key);
    if (down == m_down.constEnd()) return;
    const quint32 note = *down;
    m_down.erase(down);
    if (note && --m_stillDown[note] == 0) {
        m_stillDown.remove(note);
        m_recoveredNotes.append(note);
    }
    m_backUp.append({host, QString(), since.isValid() ? since.secsTo(m_passAt) : 0, note});
}

Notification NotifyDecider::next(Notification::Urgency urgency) {
    Notification n;
    n.id = ++m_lastId;
    n.urgency = urgency;
    return n;
}

void NotifyDecider::notes(const QList<Event>& events, Notification::Urgency urgency,
                          const QString& floodText,
                          const std::function<void(const Event&, Notification&)>& own,
                          const std::function<void(const Event&, Notification&)>& named,
                          QList<Notification>& out) {
    if (events.size() >= FloodAt) {
        Notification n = next(urgency);
        QStringList names;
        for (const Event& e : events) {
            names << shownName(e.host.name);
            named(e, n);
        }
        n.summary = floodText.arg(names.size()).arg(nameList(names, NamesInSummary));
        out.append(n);
        return;
    }
    for (const Event& e : events) {
        Notification n = next(urgency);
        own(e, n);
        named(e, n);
        out.append(n);
    }
}

void NotifyDecider::downNotes(QList<Notification>& out) {
    notes(
        m_goneDown, Notification::Urgency::Critical,
        QStringLiteral("%1 hosts stopped answering: %2"),
        [](const Event& e, Notification& n) {
            n.summary = QStringLiteral("%1 stopped answering").arg(shownName(e.host.name));
            n.body =
                QStringLiteral("%1: %2").arg(withoutControls(e.host.address), e.status.toLower());
        },
        [this](const Event& e, Notification& n) {
            m_down[e.host.key] = n.id;
            ++m_stillDown[n.id];
        },
        out);
}

void NotifyDecider::upNotes(QList<Notification>& out) {
    // Each down notification all of whose hosts are up now goes with the first recovery
    // notification that names one of them: replaced by it, or closed with it.
    QSet<quint32> open(m_recoveredNotes.cbegin(), m_recoveredNotes.cend());
    notes(
        m_backUp, Notification::Urgency::Normal, QStringLiteral("%1 hosts are answering again: %2"),
        [](const Event& e, Notification& n) {
            n.summary = QStringLiteral("%1 is answering again after %2")
                            .arg(shownName(e.host.name), durationText(e.seconds));
            n.body = withoutControls(e.host.address);
        },
        [&open](const Event& e, Notification& n) {
            if (!open.remove(e.downNote)) return;
            if (!n.replaces)
                n.replaces = e.downNote;
            else
                n.closes.append(e.downNote);
        },
        out);
}

QList<Notification> NotifyDecider::endPass() {
    QList<Notification> out;
    // Hosts that took no part in this pass, or that are not in the list given, have left.
    if (!m_listGiven || std::exchange(m_listChanged, false)) {
        const QSet<QString>& taking = m_listGiven ? m_listed : m_seen;
        for (auto it = m_failingSince.begin(); it != m_failingSince.end();)
            it = taking.contains(it.key()) ? std::next(it) : m_failingSince.erase(it);
        for (auto it = m_down.begin(); it != m_down.end();) {
            if (taking.contains(it.key())) {
                ++it;
                continue;
            }
            if (it.value() && --m_stillDown[it.value()] == 0) m_stillDown.remove(it.value());
            it = m_down.erase(it);
        }
    }
    downNotes(out);
    upNotes(out);
    return out;
}
