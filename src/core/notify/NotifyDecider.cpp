/*
 * Turns the per-host calls of a ping pass into events and, at its end, into notifications.
 * beginPass must come first: it sets the time the other calls use and empties the lists they add
 * to. Those calls change the per-host maps and append to m_events; endPass then drops hosts that
 * left, ends quiet flappings and writes the events kind by kind. Ids link the two ends of a state:
 * the notification telling its beginning is stored for the host and counted in m_standing, and one
 * telling its end replaces or closes it once that count is zero.
 */
#include "core/notify/NotifyDecider.h"

#include <algorithm>
#include <utility>

namespace {

// "a", "a and b", "a, b and c", "a, b, c and 34 more".
QString nameList(const QStringList& names, int shown) {
    // With 37 names and 3 shown, three are written and "and 34 more" follows; with exactly 3, each
    // is written. The list must not be empty, since the last line needs a last name.
    if (names.size() > shown)
        return QStringList(names.mid(0, shown)).join(QStringLiteral(", ")) +
               QStringLiteral(" and %1 more").arg(names.size() - shown);
    if (names.size() == 1) return names.front();
    return QStringList(names.mid(0, names.size() - 1)).join(QStringLiteral(", ")) +
           QStringLiteral(" and ") + names.back();
}

// "after 45 s", "after 2 min to 15 min": the lengths of a summary's outages.
QString afterText(qint64 shortest, qint64 longest) {
    // The texts are compared, not the seconds: 3725 and 3750 both read "1 h 2 min", so one length
    // is given instead of a range with equal ends.
    const QString from = NotifyDecider::durationText(shortest);
    const QString to = NotifyDecider::durationText(longest);
    return from == to ? QStringLiteral("after %1").arg(from)
                      : QStringLiteral("after %1 to %2").arg(from, to);
}

} // namespace

// Gives the two largest units and cuts off the rest without rounding: 3725 s makes m 62, h 1 and d
// 0, so the text is "1 h 2 min" and 5 s are dropped. A smaller unit of zero is left out (7200 is
// "2 h"), and a negative length counts as 0.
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
    // Each control character is exchanged for exactly one other, so the length stays the same.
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
    // A name of exactly 64 characters ends the loop before the test against NameLength can hit and
    // is returned whole. With 65, cut marks the start of the 64th, so 63 characters and the
    // ellipsis remain. A surrogate without its partner counts as one.
    for (qsizetype i = 0; i < plain.size(); ++count) {
        if (count == NameLength - 1) cut = i;
        if (count == NameLength) return plain.left(cut) + QChar(0x2026);
        i += plain[i].isHighSurrogate() && i + 1 < plain.size() && plain[i + 1].isLowSurrogate()
                 ? 2
                 : 1;
    }
    return plain;
}

// Nothing is forgotten here: endPass compares the maps with the list, so a host taken out and put
// back before then keeps its state.
void NotifyDecider::setHosts(const QList<QString>& keys) {
    m_listed = QSet<QString>(keys.cbegin(), keys.cend());
    m_listGiven = true;
    m_listChanged = true;
    m_seen.clear();
}

NotifyDecider::State NotifyDecider::state(const QString& key) const {
    // A reported host is in m_failingSince as well, so m_down has to be asked first.
    if (m_down.contains(key)) return State::Down;
    return m_failingSince.contains(key) ? State::Failing : State::Up;
}

void NotifyDecider::beginPass(const QDateTime& at) {
    m_passAt = at;
    if (!m_listGiven) m_seen.clear();
    m_events.clear();
    m_ended.clear();
}

void NotifyDecider::failed(const Host& host) {
    if (!m_listGiven) m_seen.insert(host.key);
    // The first failure in a row fixes the start of the outage; later ones must not move it.
    if (!m_failingSince.contains(host.key)) m_failingSince.insert(host.key, m_passAt);
}

// Downs at 0, 100 and 200 s fill the ring and give false. A fourth at 500 finds the oldest 500 s
// back, within the window of 600, so flapping begins, told as 4 times in "8 min 20 s". A fourth at
// 601 would be a plain down and take the slot of the one at 0.
bool NotifyDecider::flaps(const Host& host, const QString& status) {
    const qint64 now = m_passAt.toSecsSinceEpoch();
    const auto flapping = m_flapping.find(host.key);
    if (flapping != m_flapping.end()) {
        // While a host flaps, its downs are counted here and not in the ring, which stableAgain
        // removes when the flapping ends.
        flapping->lastChange = now;
        ++flapping->times;
        flapping->status = status;
        return true;
    }
    Downs& downs = m_downs[host.key];
    const bool full = downs.count == FlapDowns;
    // In a full ring the slot about to be overwritten holds the oldest down, so it is read before
    // the write.
    const qint64 oldest = full ? downs.at[downs.next] : now;
    downs.at[downs.next] = now;
    downs.next = quint8((downs.next + 1) % FlapDowns);
    if (!full) ++downs.count;
    if (!full || now - oldest > FlapWindow) return false;
    m_flapping.insert(host.key, Flapping{0, oldest, now, FlapDowns + 1, host, status});
    m_events.append({Kind::Flapping, host, status, now - oldest, 0, FlapDowns + 1});
    return true;
}

void NotifyDecider::reported(const Host& host, const QString& status) {
    if (!m_listGiven) m_seen.insert(host.key);
    // A host may be reported without an earlier call of failed; its outage then starts with this
    // pass.
    if (!m_failingSince.contains(host.key)) m_failingSince.insert(host.key, m_passAt);
    if (m_down.contains(host.key)) return; // the same outage, told already
    m_down.insert(host.key, 0);            // its notification's id comes at the pass's end, if told
    // A flapping host gets no Down event, so its entry in m_down keeps 0 and answered does not
    // tell that recovery.
    if (!flaps(host, status)) m_events.append({Kind::Down, host, status});
}

void NotifyDecider::answered(const Host& host) {
    if (!m_listGiven) m_seen.insert(host.key);
    const QDateTime since = m_failingSince.take(host.key);
    const auto down = m_down.constFind(host.key);
    if (down == m_down.constEnd()) return;
    const quint32 note = *down;
    m_down.erase(down);
    // This comes before the test of note: a flapping host's outage has 0 there, yet its recovery
    // must restart the wait for StableFor.
    if (const auto flapping = m_flapping.find(host.key); flapping != m_flapping.end())
        flapping->lastChange = m_passAt.toSecsSinceEpoch();
    if (!note) return; // an outage never told
    // Only the last host to come back ends the notification; earlier recoveries are told but
    // replace nothing.
    if (release(note)) m_ended.append(note);
    m_events.append(
        {Kind::Up, host, QString(), since.isValid() ? since.secsTo(m_passAt) : 0, note});
}

void NotifyDecider::stableAgain() {
    const qint64 now = m_passAt.toSecsSinceEpoch();
    QList<Event> stable;
    for (auto it = m_flapping.begin(); it != m_flapping.end();) {
        if (now - it->lastChange < StableFor) {
            ++it;
            continue;
        }
        // A flapping never told ends untold, and so does the outage it may end in.
        if (it->note) {
            if (release(it->note)) m_ended.append(it->note);
            // The span told runs from the first down to the last change, without the quiet time
            // that followed.
            stable.append({Kind::Stable, it->host, it->status, it->lastChange - it->since, it->note,
                           it->times, m_down.contains(it.key())});
        }
        m_downs.remove(it.key());
        it = m_flapping.erase(it);
    }
    // QHash iterates in no fixed order; sorting by key gives the notifications, and the names in a
    // summary, a stable one.
    std::sort(stable.begin(), stable.end(),
              [](const Event& a, const Event& b) { return a.host.key < b.host.key; });
    m_events += stable;
}

void NotifyDecider::stands(quint32 note) {
    // The second host makes the notification a summary. It stays one until it has ended, even when
    // a single host is left in it.
    if (++m_standing[note] == 2) m_summaries.insert(note);
}

// Ids start at 1, so 0 is never a key of m_standing: the note of an untold state can be passed in
// and gives false.
bool NotifyDecider::release(quint32 note) {
    const auto standing = m_standing.find(note);
    if (standing == m_standing.end() || --*standing > 0) return false;
    m_standing.erase(standing);
    return true;
}

// Say n tells of hosts from the single notification 5 and then from summary 7. First n replaces 5;
// then the swap makes it replace 7, and 5 goes to closes. Taking the note out of open lets just
// one notification follow it up, though several hosts may share it.
void NotifyDecider::followUp(quint32 note, Notification& n, QSet<quint32>& open) const {
    if (!open.remove(note)) return;
    if (n.replaces && !m_summaries.contains(n.replaces) && m_summaries.contains(note))
        std::swap(n.replaces, note);
    if (!n.replaces)
        n.replaces = note;
    else
        n.closes.append(note);
}

Notification NotifyDecider::next(Notification::Urgency urgency) {
    Notification n;
    n.id = ++m_lastId;
    n.urgency = urgency;
    return n;
}

void NotifyDecider::notes(const QList<Event>& events, const Texts& texts, QList<Notification>& out,
                          qsizetype floodAt) {
    if (events.size() >= floodAt) {
        Notification n = next(texts.urgency);
        QStringList names;
        // named runs for each event on the same n, so all hosts of the summary store one id and
        // are counted under it.
        for (const Event& e : events) {
            names << shownName(e.host.name);
            texts.named(e, n);
        }
        // The names go in last, so a percent sign in one is not taken for a place marker.
        n.summary = texts.floodSummary.arg(names.size()).arg(nameList(names, NamesInSummary));
        if (texts.floodBody) n.body = texts.floodBody(events);
        out.append(n);
        return;
    }
    for (const Event& e : events) {
        Notification n = next(texts.urgency);
        texts.own(e, n);
        texts.named(e, n);
        out.append(n);
    }
}

void NotifyDecider::tellsDown(const Event& e, const Notification& n) {
    const auto down = m_down.find(e.host.key);
    if (down == m_down.end()) return; // it left the list
    *down = n.id;
    stands(n.id);
}

void NotifyDecider::downNotes(const QList<Event>& events, QList<Notification>& out) {
    notes(events,
          {Notification::Urgency::Critical, QStringLiteral("%1 hosts stopped answering: %2"),
           [](const Event& e, Notification& n) {
               n.summary = QStringLiteral("%1 stopped answering").arg(shownName(e.host.name));
               n.body = QStringLiteral("%1: %2").arg(withoutControls(e.host.address),
                                                     e.status.toLower());
           },
           [this](const Event& e, Notification& n) { tellsDown(e, n); }},
          out);
}

void NotifyDecider::flapNotes(const QList<Event>& events, QList<Notification>& out) {
    notes(events,
          {Notification::Urgency::Critical, QStringLiteral("%1 hosts are flapping: %2"),
           [](const Event& e, Notification& n) {
               n.summary = QStringLiteral("%1 is flapping").arg(shownName(e.host.name));
               n.body = QStringLiteral("%1: down %2 times in %3")
                            .arg(withoutControls(e.host.address))
                            .arg(e.times)
                            .arg(durationText(e.seconds));
           },
           [this](const Event& e, Notification& n) {
               const auto flapping = m_flapping.find(e.host.key);
               if (flapping == m_flapping.end()) return; // it left the list
               // The id is kept with the flapping and not in m_down, because stableAgain is what
               // looks for it when the flapping ends.
               flapping->note = n.id;
               stands(n.id);
           }},
          out);
}

void NotifyDecider::upNotes(const QList<Event>& events, QList<Notification>& out) {
    // followUp uses this set up, so it is a copy: m_ended is still needed whole by the other kinds
    // and by endPass.
    QSet<quint32> open(m_ended.cbegin(), m_ended.cend());
    const Texts texts{Notification::Urgency::Normal,
                      QStringLiteral("%1 hosts are answering again: %2"),
                      [](const Event& e, Notification& n) {
                          n.summary = QStringLiteral("%1 is answering again after %2")
                                          .arg(shownName(e.host.name), durationText(e.seconds));
                          n.body = withoutControls(e.host.address);
                      },
                      [this, &open](const Event& e, Notification& n) { followUp(e.note, n, open); },
                      [](const QList<Event>& group) {
                          const auto [shortest, longest] = std::minmax_element(
                              group.cbegin(), group.cend(),
                              [](const Event& a, const Event& b) { return a.seconds < b.seconds; });
                          return afterText(shortest->seconds, longest->seconds);
                      }};
    // Three or more recoveries share one notification whatever told their outages, so it may
    // replace one and close others.
    if (events.size() >= FloodAt) {
        notes(events, texts, out);
        return;
    }
    // Fewer: the hosts of one summary that come back together are told together.
    QList<QList<Event>> groups;
    // Say summary 7 named A, B and C. If A and B answer in this pass, they form a group of two,
    // which the limit of 2 below turns into one notification. It replaces nothing while C is down;
    // C's own recovery replaces 7 later. A host that was told alone always gets a group of its
    // own.
    for (const Event& e : events) {
        const auto same = std::find_if(groups.begin(), groups.end(), [&](const QList<Event>& g) {
            return m_summaries.contains(e.note) && g.front().note == e.note;
        });
        if (same == groups.end())
            groups.append({e});
        else
            same->append(e);
    }
    for (const QList<Event>& group : std::as_const(groups))
        notes(group, texts, out, 2);
}

void NotifyDecider::stableNotes(const QList<Event>& events, QList<Notification>& out) {
    QSet<quint32> open(m_ended.cbegin(), m_ended.cend());
    // One host that is down makes a summary critical; for hosts told singly, own sets the urgency
    // again from their own state.
    const bool anyDown =
        std::any_of(events.cbegin(), events.cend(), [](const Event& e) { return e.down; });
    const auto answering = [](const Event& e) { return e.down ? "not answering" : "answering"; };
    notes(events,
          {anyDown ? Notification::Urgency::Critical : Notification::Urgency::Normal,
           QStringLiteral("%1 hosts are stable again: %2"),
           [&answering](const Event& e, Notification& n) {
               n.summary = QStringLiteral("%1 is stable again: %2")
                               .arg(shownName(e.host.name), QLatin1String(answering(e)));
               n.body = withoutControls(e.host.address) + QStringLiteral(": ");
               if (e.down) n.body += e.status.toLower() + QStringLiteral(", ");
               n.body +=
                   QStringLiteral("down %1 times in %2").arg(e.times).arg(durationText(e.seconds));
               n.urgency = e.down ? Notification::Urgency::Critical : Notification::Urgency::Normal;
           },
           [this, &open](const Event& e, Notification& n) {
               // followUp ends the flapping notification. For a host that is down, tellsDown then
               // makes n its down notification, so that its next answer is told as a recovery from
               // n.
               followUp(e.note, n, open);
               if (e.down) tellsDown(e, n);
           },
           [](const QList<Event>& group) {
               QStringList down;
               for (const Event& e : group)
                   if (e.down) down << shownName(e.host.name);
               return down.isEmpty()
                          ? QString()
                          : QStringLiteral("not answering: ") + nameList(down, NamesInSummary);
           }},
          out);
}

// A host that left gives up its share in the notification that named it. Otherwise the count would
// never reach zero, and the recovery of the remaining hosts could not replace it. If it was the
// last one, the id does not go into m_ended, so nothing follows that notification up.
void NotifyDecider::forgetLeft() {
    const QSet<QString>& taking = m_listGiven ? m_listed : m_seen;
    const auto forget = [&taking](auto& hash) {
        for (auto it = hash.begin(); it != hash.end();)
            it = taking.contains(it.key()) ? std::next(it) : hash.erase(it);
    };
    const auto forgetTold = [&](auto& hash, auto note) {
        for (auto it = hash.begin(); it != hash.end();) {
            if (taking.contains(it.key())) {
                ++it;
                continue;
            }
            if (release(note(*it))) m_summaries.remove(note(*it));
            it = hash.erase(it);
        }
    };
    forget(m_failingSince);
    forget(m_downs);
    forgetTold(m_down, [](quint32 note) { return note; });
    forgetTold(m_flapping, [](const Flapping& f) { return f.note; });
    forgetTold(m_slowNote, [](quint32 note) { return note; });
    forgetTold(m_lossyNote, [](quint32 note) { return note; });
}

void NotifyDecider::qualityChanged(const Host& host, const QualityChange& change) {
    QHash<QString, quint32>& notes = change.isSlow() ? m_slowNote : m_lossyNote;
    if (change.began()) {
        // 0 marks the state as not yet told; qualityNotes puts the id in if the pass is shown.
        notes.insert(host.key, 0);
        QString what;
        if (change.isSlow()) {
            what = QStringLiteral("%1 for %2 probes")
                       .arg(wholeMsText(change.value))
                       .arg(change.probes);
            // A negative usualUs leaves the comparison out of the text.
            if (change.usualUs >= 0)
                what += QStringLiteral(" (usually %1)").arg(wholeMsText(change.usualUs));
        } else {
            what = QString::number(change.value);
        }
        m_events.append({change.isSlow() ? Kind::Slow : Kind::Lossy, host, what, 0, 0});
        return;
    }
    const auto told = notes.constFind(host.key);
    if (told == notes.constEnd()) return;
    const quint32 note = *told;
    notes.erase(told);
    if (!note) return; // never told
    // The host is counted off before the kind of end is looked at, so an end that is not told
    // still frees its notification and, through m_ended, its summary mark.
    if (release(note)) m_ended.append(note);
    if (change.end != QualityChange::End::Recovered) return;
    m_events.append({change.isSlow() ? Kind::Faster : Kind::Cleaner, host,
                     change.isSlow() ? wholeMsText(change.value) : QString(),
                     change.durationMs() / 1000, note});
}

void NotifyDecider::qualityNotes(Kind began, const QList<Event>& events, QList<Notification>& out) {
    const bool slow = began == Kind::Slow;
    notes(events,
          {Notification::Urgency::Normal,
           slow ? QStringLiteral("%1 hosts are slow: %2")
                : QStringLiteral("%1 hosts lose probes: %2"),
           [slow](const Event& e, Notification& n) {
               // The second percent sign is followed by a blank, so arg leaves it as text.
               n.summary =
                   slow ? QStringLiteral("%1 is slow: %2").arg(shownName(e.host.name), e.status)
                        : QStringLiteral("%1 loses %2 % of probes")
                              .arg(shownName(e.host.name), e.status);
               n.body = withoutControls(e.host.address);
           },
           [this, slow](const Event& e, Notification& n) {
               // A host can be slow and lossy at once, each with its own notification, hence one
               // map for each.
               QHash<QString, quint32>& notes = slow ? m_slowNote : m_lossyNote;
               const auto note = notes.find(e.host.key);
               if (note == notes.end()) return; // it ended in the same pass, or left
               *note = n.id;
               stands(n.id);
           }},
          out);
}

// Each event here carries the id of a notification that was told, since qualityChanged returns
// early on 0. The first event of an ended one takes it over; while other hosts are still in that
// state, followUp leaves it standing.
void NotifyDecider::betterNotes(Kind better, const QList<Event>& events, QList<Notification>& out) {
    QSet<quint32> open(m_ended.cbegin(), m_ended.cend());
    const bool faster = better == Kind::Faster;
    notes(events,
          {Notification::Urgency::Normal,
           faster ? QStringLiteral("%1 hosts are fast again: %2")
                  : QStringLiteral("%1 hosts no longer lose probes: %2"),
           [faster](const Event& e, Notification& n) {
               n.summary = faster
                               ? QStringLiteral("%1 is back to %2 after %3")
                                     .arg(shownName(e.host.name), e.status, durationText(e.seconds))
                               : QStringLiteral("%1 no longer loses probes after %2")
                                     .arg(shownName(e.host.name), durationText(e.seconds));
               n.body = withoutControls(e.host.address);
           },
           [this, &open](const Event& e, Notification& n) { followUp(e.note, n, open); }},
          out);
}

// With a list given, hosts are forgotten only at the first pass end after setHosts; without one,
// at each pass end, against m_seen. When shown is false the events are passed over, and the states
// that began in this pass keep the id 0.
QList<Notification> NotifyDecider::endPass(bool shown) {
    // Hosts that took no part in this pass, or that are not in the list given, have left.
    if (!m_listGiven || std::exchange(m_listChanged, false)) forgetLeft();
    // This runs after forgetLeft, so a host that left is not told as stable, and before the events
    // are picked by kind, since it adds some.
    stableAgain();
    QList<Notification> out;
    if (shown) {
        const auto of = [this](Kind kind) {
            QList<Event> events;
            for (const Event& e : std::as_const(m_events))
                if (e.kind == kind) events.append(e);
            return events;
        };
        downNotes(of(Kind::Down), out);
        flapNotes(of(Kind::Flapping), out);
        upNotes(of(Kind::Up), out);
        stableNotes(of(Kind::Stable), out);
        qualityNotes(Kind::Slow, of(Kind::Slow), out);
        qualityNotes(Kind::Lossy, of(Kind::Lossy), out);
        betterNotes(Kind::Faster, of(Kind::Faster), out);
        betterNotes(Kind::Cleaner, of(Kind::Cleaner), out);
    }
    // The marks are removed only now because upNotes and followUp still ask which of the ended
    // notifications were summaries.
    for (quint32 note : std::as_const(m_ended))
        m_summaries.remove(note);
    return out;
}
