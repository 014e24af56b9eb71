/*
 * Reads a small subset of YAML that names a certificate, its key, TLS version limits and users
 * with bcrypt hashes, and makes TLS settings and a user table of it. The bytes pass three stages:
 * entries() cuts them into a flat list of keys and values with their indentation, parseWebConfig()
 * rebuilds the two levels from that indentation and checks each key, and loadWebConfig() reads the
 * files named there. Unknown keys and unsupported forms of value are refused with their line, not
 * skipped. Both public functions fill their result only on success and *error only on failure.
 */
#include "service/WebConfig.h"

#include "platform/PasswordHash.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace {

// A value as read, before any key gives it a meaning. Null and {} both leave text empty, so null
// has to be tested before text is used. A quoted empty text is neither of them: null is false and
// text is empty.
struct Scalar {
    bool null = true;      // no value, "~" or "null"
    bool emptyMap = false; // "{}"
    QString text;
};

// One "key: value" line of the file.
struct Entry {
    int line = 0;
    int indent = 0;
    QString key;
    Scalar value;
    bool listItem = false; // "- ...": refused where it is met
};

// What a helper reports; parseWebConfig turns it into "line N: reason", the form loadWebConfig
// counts on when it cuts off the first five characters.
struct Failure {
    int line;
    QString reason;
};

// The line without its comment: a "#" at its start or after a blank, outside quotes.
QString withoutComment(const QString& line) {
    QChar quote;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            continue;
        }
        // A quote sign opens a quoted part only where a key or value can begin. The apostrophe in
        // "it's" follows a letter and opens nothing, so a " #" after it still begins a comment.
        if ((c == u'"' || c == u'\'') && (i == 0 || line[i - 1] == u' ' || line[i - 1] == u':'))
            quote = c;
        else if (c == u'#' && (i == 0 || line[i - 1] == u' '))
            return line.left(i);
    }
    return line;
}

// A quoted scalar starting at text[0]; the rest of the line after it in *rest.
std::optional<QString> quoted(const QString& text, QString* rest, QString* reason) {
    // The caller has made sure that text is not empty and begins with a quote sign. That sign
    // decides the rules: backslash escapes work in double quotes only, doubling only in single
    // ones.
    const QChar quote = text[0];
    QString out;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quote == u'\'' && c == u'\'') {
            // Two single quotes stand for one: 'it''s' gives it's. A single quote followed by
            // anything else ends the text.
            if (i + 1 < text.size() && text[i + 1] == u'\'') {
                out += u'\'';
                ++i;
                continue;
            }
            *rest = text.mid(i + 1).trimmed();
            return out;
        }
        if (quote == u'"' && c == u'"') {
            *rest = text.mid(i + 1).trimmed();
            return out;
        }
        if (quote == u'"' && c == u'\\') {
            // Steps onto the escaped character. A backslash at the very end leaves the loop and is
            // reported as quoted text that does not end.
            if (++i == text.size()) break;
            switch (text[i].unicode()) {
            case '\\':
                out += u'\\';
                break;
            case '"':
                out += u'"';
                break;
            case '/':
                out += u'/';
                break;
            case 't':
                out += u'\t';
                break;
            case 'n':
                out += u'\n';
                break;
            case 'r':
                out += u'\r';
                break;
            default:
                *reason = QStringLiteral("the escape \\%1 is not understood").arg(text[i]);
                return std::nullopt;
            }
            // Goes on with the loop, past the line below it, so that the escaped character is not
            // added a second time.
            continue;
        }
        out += c;
    }
    *reason = QStringLiteral("the quoted text does not end on its line");
    return std::nullopt;
}

std::optional<Scalar> scalar(const QString& text, QString* reason) {
    Scalar s;
    // Only unquoted text can be null, and only in these spellings: "null" in quotes is a text of
    // four letters, and so is a bare NULL.
    if (text.isEmpty() || text == u'~' || text == QStringLiteral("null")) return s;
    s.null = false;
    if (text == QStringLiteral("{}")) {
        s.emptyMap = true;
        return s;
    }
    if (text[0] == u'"' || text[0] == u'\'') {
        QString rest;
        const std::optional<QString> value = quoted(text, &rest, reason);
        if (!value) return std::nullopt;
        // Comments and outer blanks are gone by now, so what is left after the closing quote, as
        // in "a" b, is a mistake in the line.
        if (!rest.isEmpty()) {
            *reason = QStringLiteral("text after the closing quote");
            return std::nullopt;
        }
        s.text = *value;
        return s;
    }
    // Signs with which YAML begins lists, maps, anchors, tags, block texts and the like. Read as
    // plain text they would give a value other than the one YAML gives. A "-" is let through when
    // a character other than a blank follows, so -5 is a plain text and "- 5" is refused.
    if (QStringLiteral("[{&*!|>%@`-?").contains(text[0]) &&
        !(text[0] == u'-' && text.size() > 1 && text[1] != u' ')) {
        *reason = QStringLiteral("\"%1\": this form of YAML value is not understood here; give a "
                                 "plain or quoted text")
                      .arg(text);
        return std::nullopt;
    }
    // YAML would see a nested mapping here. A colon without a blank after it is fine, so
    // C:/certs/a.pem needs no quotes.
    if (text.contains(QStringLiteral(": "))) {
        *reason = QStringLiteral("a plain value may not hold \": \"; quote it");
        return std::nullopt;
    }
    s.text = text;
    return s;
}

// The "key: value" lines of the file, with their indentation.
std::optional<QList<Entry>> entries(const QByteArray& bytes, Failure* failure) {
    QList<Entry> out;
    const QString text = QString::fromUtf8(bytes);
    const QStringList lines = text.split(u'\n');
    bool content = false;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const int number = int(n) + 1;
        QString line = lines[n];
        // Lines are split at the line feed alone; a file with CRLF endings would otherwise carry a
        // carriage return into its values.
        if (line.endsWith(u'\r')) line.chop(1);
        line = withoutComment(line);
        while (line.endsWith(u' ') || line.endsWith(u'\t'))
            line.chop(1);
        if (line.isEmpty()) continue;
        // The document start is passed over only before the first content. Later it falls through
        // to the search for a colon and is refused, so a second document is not merged into the
        // first.
        if (line == QStringLiteral("---") && !content) continue;
        // The end mark of a YAML document: what comes after it is not looked at, not even for
        // mistakes.
        if (line == QStringLiteral("...")) break;
        content = true;
        int indent = 0;
        while (indent < line.size() && line[indent] == u' ')
            ++indent;
        // line[indent] exists: the line is not empty and its last character is no blank, so the
        // count of blanks stops before the end.
        if (line[indent] == u'\t') {
            *failure = {number, QStringLiteral("a tab in the indentation (YAML takes blanks)")};
            return std::nullopt;
        }
        const QString body = line.mid(indent);
        Entry entry;
        entry.line = number;
        entry.indent = indent;
        QString rest;
        QString reason;
        // Kept as an entry without key and value, for parseWebConfig to refuse by its flag. As
        // entries() reads the file to its end first, a malformed line further down is reported
        // before it.
        if (body == u'-' || body.startsWith(QStringLiteral("- "))) {
            entry.listItem = true;
            out.append(entry);
            continue;
        }
        if (body[0] == u'"' || body[0] == u'\'') {
            const std::optional<QString> key = quoted(body, &rest, &reason);
            if (!key) {
                *failure = {number, reason};
                return std::nullopt;
            }
            // After the closing quote blanks may come before the colon, and a blank or the end of
            // the line must come after it: "a" : b is accepted, "a":b is not.
            if (!rest.startsWith(u':') || (rest.size() > 1 && rest[1] != u' ')) {
                *failure = {number, QStringLiteral("expected \"KEY: VALUE\"")};
                return std::nullopt;
            }
            entry.key = *key;
            rest = rest.mid(1).trimmed();
        } else {
            // The colon that ends the key is the first with a blank or the end of the line after
            // it: "a:b: c" has the key a:b and the value c. Position 0 would mean an empty key and
            // is refused like a missing colon.
            qsizetype colon = -1;
            for (qsizetype i = 0; i < body.size(); ++i)
                if (body[i] == u':' && (i + 1 == body.size() || body[i + 1] == u' ')) {
                    colon = i;
                    break;
                }
            if (colon <= 0) {
                *failure = {number, QStringLiteral("expected \"KEY: VALUE\"")};
                return std::nullopt;
            }
            entry.key = body.left(colon).trimmed();
            rest = body.mid(colon + 1).trimmed();
        }
        const std::optional<Scalar> value = scalar(rest, &reason);
        if (!value) {
            *failure = {number, reason};
            return std::nullopt;
        }
        entry.value = *value;
        out.append(entry);
    }
    return out;
}

// The value must not be null; the caller passes over such lines first. The numbers 12 and 13 are
// there to be compared with each other when the limits are checked.
std::optional<int> tlsVersion(const Entry& e, Failure* failure) {
    const QString v = e.value.text;
    if (v == QStringLiteral("TLS12")) return 12;
    if (v == QStringLiteral("TLS13")) return 13;
    if (v == QStringLiteral("TLS10") || v == QStringLiteral("TLS11"))
        *failure = {
            e.line,
            QStringLiteral("%1: TLS 1.0 and 1.1 are not offered (TLS12 or TLS13)").arg(e.key)};
    else
        *failure = {e.line, QStringLiteral("%1: \"%2\" is none of TLS12 and TLS13").arg(e.key, v)};
    return std::nullopt;
}

} // namespace

bool parseWebConfig(const QByteArray& text, const QString& folder, WebConfig* config,
                    QString* error) {
    Failure failure{0, {}};
    const auto fail = [&](int line, const QString& reason) {
        *error = QStringLiteral("line %1: %2").arg(line).arg(reason);
        return false;
    };
    const std::optional<QList<Entry>> list = entries(text, &failure);
    if (!list) return fail(failure.line, failure.reason);

    WebConfig out;
    QHash<QString, int> seenTop;
    int tlsLine = 0;
    int minVersion = 12, maxVersion = 13;
    int minLine = 0;
    // The inner loop moves the same i over a key's indented lines, so each turn of this loop
    // begins at the next line without indentation.
    for (qsizetype i = 0; i < list->size(); ++i) {
        const Entry& top = list->at(i);
        if (top.listItem) return fail(top.line, QStringLiteral("a list is not read here"));
        // Reached only by an indented line before the first top key; once there is such a key, its
        // inner loop takes the indented lines.
        if (top.indent != 0) return fail(top.line, QStringLiteral("unexpected indentation"));
        if (seenTop.contains(top.key))
            return fail(top.line, QStringLiteral("\"%1\" is given twice (first on line %2)")
                                      .arg(top.key)
                                      .arg(seenTop[top.key]));
        seenTop.insert(top.key, top.line);
        const bool tls = top.key == QStringLiteral("tls_server_config");
        const bool users = top.key == QStringLiteral("basic_auth_users");
        if (top.key == QStringLiteral("http_server_config") ||
            top.key == QStringLiteral("rate_limit"))
            return fail(top.line, QStringLiteral("%1 is not supported here").arg(top.key));
        if (!tls && !users)
            return fail(top.line, QStringLiteral("unknown key \"%1\" (tls_server_config and "
                                                 "basic_auth_users are read)")
                                      .arg(top.key));
        // Both "basic_auth_users:" and "basic_auth_users: {}" pass. The second says that the block
        // is empty, so the loop below refuses lines under it.
        if (!top.value.null && !top.value.emptyMap)
            return fail(top.line, QStringLiteral("%1 must be a mapping of keys below it, not "
                                                 "\"%2\"")
                                      .arg(top.key, top.value.text));
        if (tls) tlsLine = top.line;
        // Its block: the lines indented below it, all at the indentation of the first.
        QHash<QString, int> seen;
        int indent = -1;
        while (i + 1 < list->size() && list->at(i + 1).indent > 0) {
            const Entry& e = list->at(++i);
            if (top.value.emptyMap)
                return fail(e.line, QStringLiteral("%1 was given as {} above").arg(top.key));
            // The first line sets the indentation of its block, whatever its width. If that is 2,
            // a line at 4 is refused as nested, and one at 1 as well; another block may use 4
            // throughout.
            if (indent < 0) indent = e.indent;
            if (e.indent != indent)
                return fail(e.line, QStringLiteral("unexpected indentation (nested values are "
                                                   "not read)"));
            if (e.listItem) return fail(e.line, QStringLiteral("a list is not read here"));
            if (seen.contains(e.key))
                return fail(e.line, QStringLiteral("\"%1\" is given twice (first on line %2)")
                                        .arg(e.key)
                                        .arg(seen[e.key]));
            seen.insert(e.key, e.line);
            if (e.value.emptyMap)
                return fail(e.line, QStringLiteral("%1 takes a text, not {}").arg(e.key));
            if (users) {
                // HTTP Basic authentication sends "name:password" and splits it at the first
                // colon, so a user with a colon in the name could never log in.
                if (e.key.isEmpty() || e.key.contains(u':'))
                    return fail(e.line, QStringLiteral("\"%1\" cannot be a user name (empty, or "
                                                       "holding \":\")")
                                            .arg(e.key));
                const QByteArray hash = e.value.text.toUtf8();
                if (e.value.null || !isBcryptHash(hash))
                    return fail(e.line, QStringLiteral("the password of \"%1\" is not a bcrypt "
                                                       "hash ($2y$10$ and 53 characters, as "
                                                       "htpasswd -nBC 10 makes)")
                                            .arg(e.key));
                out.users.insert(e.key, hash);
                // User names are free text. Leaving here keeps a user called "cert_file" from
                // being taken for a key of tls_server_config.
                continue;
            }
            const QString& key = e.key;
            // A relative name counts from the given folder, not from the directory the process
            // runs in; an absolute one stays as it is.
            const auto path = [&] { return QDir(folder).absoluteFilePath(e.value.text); };
            if (key == QStringLiteral("cert_file")) {
                // The line is remembered even without a value, the file name only with one. A bare
                // "cert_file:" therefore counts as not given when the pair is checked at the end.
                if (!e.value.null) out.certFile = path();
                out.certLine = e.line;
            } else if (key == QStringLiteral("key_file")) {
                if (!e.value.null) out.keyFile = path();
                out.keyLine = e.line;
            } else if (key == QStringLiteral("client_auth_type")) {
                // The one type that asks for no client certificate is accepted, so a file that
                // spells it out still loads.
                if (!e.value.null && e.value.text != QStringLiteral("NoClientCert"))
                    return fail(e.line, QStringLiteral("client_auth_type \"%1\": client "
                                                       "certificates are not supported (only "
                                                       "NoClientCert)")
                                            .arg(e.value.text));
            } else if (key == QStringLiteral("client_ca_file")) {
                if (!e.value.null && !e.value.text.isEmpty())
                    return fail(e.line, QStringLiteral("client_ca_file: client certificates are "
                                                       "not supported"));
            } else if (key == QStringLiteral("min_version") ||
                       key == QStringLiteral("max_version")) {
                // Without a value the default stays: 12 for the lower limit, 13 for the upper.
                if (e.value.null) continue;
                const std::optional<int> v = tlsVersion(e, &failure);
                if (!v) return fail(failure.line, failure.reason);
                if (key == QStringLiteral("min_version")) {
                    minVersion = *v;
                    minLine = e.line;
                } else {
                    maxVersion = *v;
                }
            } else if (key == QStringLiteral("cert") || key == QStringLiteral("key")) {
                return fail(e.line, QStringLiteral("%1: a certificate or key within the file is "
                                                   "not supported; give %1_file")
                                        .arg(key));
            } else if (key == QStringLiteral("cipher_suites") ||
                       key == QStringLiteral("curve_preferences") ||
                       key == QStringLiteral("prefer_server_cipher_suites") ||
                       key == QStringLiteral("client_allowed_sans")) {
                return fail(e.line, QStringLiteral("%1 is not supported here").arg(key));
            } else {
                return fail(e.line,
                            QStringLiteral("unknown key \"%1\" in tls_server_config").arg(key));
            }
        }
        if (indent < 0 && top.value.null && i + 1 < list->size() && list->at(i + 1).indent > 0)
            return fail(list->at(i + 1).line, QStringLiteral("unexpected indentation"));
    }
    // True when exactly one of the two is given; the error then points at the line of that one.
    // With neither, the configuration is valid and names no certificate.
    if (out.certFile.isEmpty() != out.keyFile.isEmpty())
        return fail(out.certFile.isEmpty() ? out.keyLine : out.certLine,
                    QStringLiteral("tls_server_config needs both cert_file and key_file"));
    // Can only happen with both limits given, 13 below and 12 above, since the default upper limit
    // is 13; minLine is therefore set.
    if (minVersion > maxVersion)
        return fail(minLine, QStringLiteral("min_version is above max_version"));
    if (out.certFile.isEmpty() && minLine)
        return fail(minLine, QStringLiteral("min_version without cert_file and key_file"));
    // With 12 as the lower limit the upper one decides: 12 to 12 gives TLS 1.2 alone, 12 to 13
    // gives 1.2 or later. A lower limit of 13 leaves only the last form to choose.
    out.protocol = minVersion == 13   ? QSsl::TlsV1_3OrLater
                   : maxVersion == 12 ? QSsl::TlsV1_2
                                      : QSsl::TlsV1_2OrLater;
    Q_UNUSED(tlsLine);
    *config = std::move(out);
    return true;
}

bool loadWebConfig(const QString& path, WebSecurity* security, QString* error) {
    const WholeFileRead file = readWholeFile(path);
    if (!file.ok()) {
        *error = QStringLiteral("%1: %2").arg(path, file.outcome == WholeFileRead::Outcome::Missing
                                                        ? QStringLiteral("there is no such file.")
                                                        : file.reason);
        return false;
    }
    WebConfig config;
    QString reason;
    // The folder of the configuration file is passed on, so that relative certificate and key
    // names are found next to it wherever the program was started.
    if (!parseWebConfig(file.data, QFileInfo(path).absolutePath(), &config, &reason)) {
        *error = QStringLiteral("%1:%2").arg(path, reason.mid(5)); // "line N: ..." to "N: ..."
        return false;
    }
    // Filled apart from *security and moved there at the very end, so a certificate that cannot be
    // read leaves the caller's settings as they were.
    WebSecurity out;
    out.users = config.users;
    // Without a certificate the TLS part stays at its default, and a Qt without a TLS library is
    // no error; the users are taken over either way.
    if (!config.certFile.isEmpty()) {
        const auto failAt = [&](int line, const QString& file, const QString& why) {
            *error = QStringLiteral("%1:%2: %3: %4").arg(path).arg(line).arg(file, why);
            return false;
        };
        if (!QSslSocket::supportsSsl())
            return failAt(config.certLine, config.certFile,
                          QStringLiteral("TLS is not available (no TLS library for Qt)"));
        // Why a file named on a line cannot be read; empty when it was.
        const auto unread = [](const WholeFileRead& read) {
            if (read.ok()) return QString();
            return read.outcome == WholeFileRead::Outcome::Missing
                       ? QStringLiteral("there is no such file.")
                       : read.reason;
        };
        const WholeFileRead cert = readWholeFile(config.certFile);
        if (!cert.ok()) return failAt(config.certLine, config.certFile, unread(cert));
        // fromData() returns the certificates in the order of the file. The server's own has to
        // come first, with intermediates after it, because the key is compared with the first one.
        const QList<QSslCertificate> chain = QSslCertificate::fromData(cert.data, QSsl::Pem);
        if (chain.isEmpty() || chain.first().isNull())
            return failAt(config.certLine, config.certFile,
                          QStringLiteral("it holds no PEM certificate."));
        const WholeFileRead key = readWholeFile(config.keyFile);
        if (!key.ok()) return failAt(config.keyLine, config.keyFile, unread(key));
        QSslKey privateKey;
        // QSslKey has to be told the algorithm and is null when the data does not fit it, so they
        // are tried in turn. No passphrase is given, which leaves an encrypted key null as well.
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
            privateKey = QSslKey(key.data, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!privateKey.isNull()) break;
        }
        if (privateKey.isNull())
            return failAt(config.keyLine, config.keyFile,
                          QStringLiteral("it holds no unencrypted PEM private key (RSA or EC)."));
        if (privateKey.algorithm() != chain.first().publicKey().algorithm())
            return failAt(config.keyLine, config.keyFile,
                          QStringLiteral("the key is not the one of the certificate."));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(privateKey);
        tls.setProtocol(config.protocol);
        // No certificate is asked of the peer, in line with the parser, which refuses the settings
        // that call for client certificates.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        out.tls = tls;
    }
    *security = std::move(out);
    return true;
}
