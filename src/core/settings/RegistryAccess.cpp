/*
 * Maps full key paths and texts onto the store's root, sub-key and bytes, and turns stored bytes
 * back into text. Reads and writes alike first split the path and stop when no root comes out of
 * it. A write then asks the store for a change notice and shows it, while a read answers with a
 * text, which may be the error word instead of a value. The object holds only references, so the
 * store and the messages must outlive it.
 */
#include "core/settings/RegistryAccess.h"

#include "platform/UserMessages.h"

namespace {

using Kind = RegistryStore::Kind;

// The buffer a string read gets: a value that does not fit (with the terminator the registry puts
// after a string value) fails the read.
constexpr qsizetype StringBufferBytes = 255;

QString trimSpaces(const QString& text) {
    // Only the space character counts here; tabs and line breaks stay. For a text of nothing but
    // spaces the first loop runs up to end, so the second does not move and the slice is empty.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    return text.sliced(begin, end - begin);
}

void dropLastCharacter(QString& text) {
    const qsizetype n = text.size();
    // A character beyond 16 bits takes two units in a QString. Both go together, so that no half
    // of a pair is left behind; an empty text stays empty.
    const bool pair = n >= 2 && text.at(n - 1).isLowSurrogate() && text.at(n - 2).isHighSurrogate();
    text.chop(pair ? 2 : 1);
}

} // namespace

RegistryAccess::RegistryAccess(RegistryStore& store, UserMessages& messages)
    : m_store(store), m_messages(messages) {}

std::optional<RegistryAccess::Root> RegistryAccess::rootKeyHandle(const QString& name) {
    for (const Root root : RegistryStore::Roots)
        if (name == QLatin1String(RegistryStore::rootName(root))) return root;
    return std::nullopt;
}

RegistryAccess::KeyPath RegistryAccess::splitKeyPath(const QString& path) {
    // Only the form is tested here. "HKEY_OTHER\a" passes without a message and gets no root from
    // the lookup below, so the caller stops silently.
    if (!path.startsWith(QLatin1String("HKEY_")) || path.endsWith(u'\\')) {
        m_messages.message(QStringLiteral("Korvane"),
                           QStringLiteral("Incorrect Format:\n\n") + path);
        return {};
    }
    const qsizetype slash = path.indexOf(u'\\');
    if (slash < 0) return {rootKeyHandle(path), QString()};
    return {rootKeyHandle(path.left(slash)), path.mid(slash + 1)};
}

void RegistryAccess::createKey(const QString& path) {
    const KeyPath key = splitKeyPath(path);
    if (!key.root) return;
    m_store.createKey(*key.root, key.subKey);
    tellNotice();
}

void RegistryAccess::setBinaryValue(const QString& path, const QString& name, const QString& text) {
    const KeyPath key = splitKeyPath(path);
    if (!key.root) return;
    m_store.setValue(*key.root, key.subKey, name, Kind::Binary, text.toLocal8Bit());
    tellNotice();
}

void RegistryAccess::setStringValue(const QString& path, const QString& name, const QString& text) {
    const KeyPath key = splitKeyPath(path);
    if (!key.root) return;
    m_store.setValue(*key.root, key.subKey, name, Kind::String, text.toLocal8Bit());
    tellNotice();
}

void RegistryAccess::tellNotice() {
    const QString notice = m_store.takeChangeNotice();
    if (!notice.isEmpty()) m_messages.message(QStringLiteral("Korvane"), notice);
}

QString RegistryAccess::getBinaryValue(const QString& path, const QString& name) {
    const KeyPath key = splitKeyPath(path);
    if (!key.root) return {};
    const auto value = m_store.value(*key.root, key.subKey, name);
    if (!value) return ErrorText;
    return QString::fromLocal8Bit(value->data);
}

QString RegistryAccess::getStringValue(const QString& path, const QString& name) {
    const KeyPath key = splitKeyPath(path);
    if (!key.root) return {};
    const auto value = m_store.value(*key.root, key.subKey, name);
    if (!value) return ErrorText;
    const bool terminated = value->kind == Kind::String;
    // Counted in stored bytes, before decoding and trimming: a string value fits up to 254 bytes
    // (254 + 1 = 255), a binary one up to 255.
    if (value->data.size() + (terminated ? 1 : 0) > StringBufferBytes) return ErrorText;
    QString text = trimSpaces(QString::fromLocal8Bit(value->data));
    // The spaces are gone by now, so a binary "True " loses its "e" and not the trailing space.
    if (!terminated) dropLastCharacter(text);
    return text;
}
