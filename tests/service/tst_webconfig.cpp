// The web configuration file of the metrics endpoint (TLS and basic authentication users): what
// the reader takes, what it refuses and where; and the bcrypt check behind the users.
#include "platform/PasswordHash.h"
#include "service/WebConfig.h"

#include <QTest>

namespace {
// Made with htpasswd -nbBC 4 (passwords "secret" and "pässwörd"), and by another bcrypt for $2b$.
const QByteArray kSecret = "$2y$04$.i16Ow.4uFQ.X3.xxuYAPuliZROHWh8PMcDK2NYKmFCL/hAA//ngu";
const QByteArray kUmlaut = "$2y$04$XVGH0cWNgDSMarW11vIWweQx08aIIaT3WXN76Q5Amj.gWqEsNPvr2";
const QByteArray kSecret2b = "$2b$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW";
} // namespace

// Qt Test pairs the slots by name: accepted_data fills a table, then accepted runs once per row,
// so renaming one of a pair breaks the link. The parser gets its text straight from memory with
// /cfg as the folder, and the test creates no certificate or key, so the accepted rows hold only
// while parsing does not need those files to exist.
class TestWebConfig : public QObject {
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void bcrypt_data();
    void bcrypt();
    void bcryptHashIsChecked();
};

void TestWebConfig::accepted_data() {
    // The cert and key columns hold the paths as expected after parsing, with relative names
    // already joined to /cfg. The protocol travels as an int and is compared as an int.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<int>("protocol");
    // The protocol expected when the text sets no version: TLS 1.2 as the floor, with no upper
    // bound.
    const int v12 = int(QSsl::TlsV1_2OrLater);
    QTest::newRow("the exporters' example")
        << "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
           "basic_auth_users:\n  alice: " +
               kSecret + "\n  bob: " + kUmlaut + "\n"
        << "/cfg/server.crt"
        << "/cfg/server.key" << QStringList{"alice", "bob"} << v12;
    // The # in "a b#c.crt" belongs to the name because it stands inside the quotes, while the one
    // after the closing quote starts a comment. In single quotes a doubled apostrophe means one,
    // so 'it''s.key' becomes it's.key. The row also covers the --- marker and an indentation of
    // four spaces.
    QTest::newRow("comments, quotes, CR LF")
        << "# the endpoint\r\n---\r\ntls_server_config:   # TLS\r\n"
           "    cert_file: \"a b#c.crt\"  # quoted\r\n    key_file: 'it''s.key'\r\n"
           "basic_auth_users:\r\n    \"prom user\": '" +
               kSecret + "'\r\n"
        << "/cfg/a b#c.crt"
        << "/cfg/it's.key" << QStringList{"prom user"} << v12;
    // An absolute path comes back unchanged; joining it to /cfg would give /cfg/etc/k/c.pem.
    QTest::newRow("absolute paths")
        << QByteArray("tls_server_config:\n  cert_file: /etc/k/c.pem\n  key_file: /etc/k/k.pem\n")
        << "/etc/k/c.pem"
        << "/etc/k/k.pem" << QStringList{} << v12;
    // Users without a TLS section are a complete configuration: both paths stay empty, and that is
    // no error.
    QTest::newRow("users alone") << "basic_auth_users:\n  a: " + kSecret2b + "\n"
                                 << ""
                                 << "" << QStringList{"a"} << v12;
    QTest::newRow("empty file") << QByteArray("# nothing yet\n") << ""
                                << "" << QStringList{} << v12;
    // A section may be empty in two spellings, a bare key with nothing below it or {}. Other
    // inline forms such as [a, b] are refused further down.
    QTest::newRow("empty sections")
        << QByteArray("tls_server_config:\nbasic_auth_users: {}\n") << ""
        << "" << QStringList{} << v12;
    // NoClientCert is accepted because it asks for nothing beyond the plain behaviour;
    // RequireAndVerifyClientCert is among the refused rows.
    QTest::newRow("TLS 1.3 and above")
        << QByteArray("tls_server_config:\n  cert_file: c\n  key_file: k\n  min_version: TLS13\n"
                      "  client_auth_type: NoClientCert\n")
        << "/cfg/c"
        << "/cfg/k" << QStringList{} << int(QSsl::TlsV1_3OrLater);
    // With max_version alone, the floor stays at the default TLS 1.2, so floor and ceiling meet
    // and the result is exactly TlsV1_2 instead of TlsV1_2OrLater.
    QTest::newRow("TLS 1.2 alone")
        << QByteArray("tls_server_config:\n  cert_file: c\n  key_file: k\n  max_version: TLS12\n")
        << "/cfg/c"
        << "/cfg/k" << QStringList{} << int(QSsl::TlsV1_2);
}

void TestWebConfig::accepted() {
    QFETCH(QByteArray, text);
    QFETCH(QString, cert);
    QFETCH(QString, key);
    QFETCH(QStringList, users);
    QFETCH(int, protocol);
    WebConfig config;
    QString error;
    QVERIFY2(parseWebConfig(text, QStringLiteral("/cfg"), &config, &error), qPrintable(error));
    QCOMPARE(config.certFile, cert);
    QCOMPARE(config.keyFile, key);
    // Sorted so that the comparison does not depend on the order in which the container gives its
    // keys. A new row must therefore list its expected users in sorted order.
    QStringList names = config.users.keys();
    names.sort();
    QCOMPARE(names, users);
    for (const QString& user : users)
        QVERIFY(isBcryptHash(config.users[user]));
    // Rows without a certificate carry v12 merely to fill the column; their protocol is not
    // compared.
    if (!cert.isEmpty()) QCOMPARE(int(config.protocol), protocol);
}

void TestWebConfig::refused_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unknown key") << QByteArray("# x\ntls_config:\n  cert_file: a\n") << 2
                                 << "unknown key \"tls_config\"";
    QTest::newRow("unknown TLS key")
        << QByteArray("tls_server_config:\n  cert_file: a\n  key_file: b\n  certfile: c\n") << 4
        << "unknown key \"certfile\"";
    QTest::newRow("tab") << QByteArray("tls_server_config:\n\tcert_file: a\n") << 2 << "tab";
    QTest::newRow("key without certificate") << QByteArray("tls_server_config:\n  key_file: b\n")
                                             << 2 << "needs both cert_file and key_file";
    QTest::newRow("not bcrypt") << QByteArray("basic_auth_users:\n  alice: secret\n") << 2
                                << "\"alice\" is not a bcrypt hash";
    QTest::newRow("sha-512 crypt")
        << QByteArray("basic_auth_users:\n  alice: '$6$salt$abcdefghijklmnopqrstuvwxyz'\n") << 2
        << "not a bcrypt hash";
    QTest::newRow("user twice") << "basic_auth_users:\n  a: " + kSecret + "\n  a: " + kSecret + "\n"
                                << 3 << "twice (first on line 2)";
    QTest::newRow("section twice")
        << QByteArray("basic_auth_users:\nbasic_auth_users:\n") << 2 << "twice";
    // Basic authentication sends "user:password" and the receiver splits at the first colon, so a
    // user called a:b could never log in: the name would arrive as a.
    QTest::newRow("user with a colon") << "basic_auth_users:\n  \"a:b\": " + kSecret + "\n"
                                       << 2 << "cannot be a user name";
    QTest::newRow("client certificates")
        << QByteArray("tls_server_config:\n  cert_file: a\n  key_file: b\n"
                      "  client_auth_type: RequireAndVerifyClientCert\n")
        << 4 << "client certificates are not supported";
    QTest::newRow("client CA") << QByteArray("tls_server_config:\n  client_ca_file: ca.crt\n") << 2
                               << "client_ca_file";
    // A block text introduced by | is outside the syntax read here. The quoted form in the next
    // row can be read, so its message can point to cert_file instead.
    QTest::newRow("inline certificate")
        << QByteArray("tls_server_config:\n  cert: |\n    -----BEGIN\n") << 2 << "not understood";
    QTest::newRow("inline certificate, quoted")
        << QByteArray("tls_server_config:\n  cert: \"-----BEGIN\"\n") << 2 << "give cert_file";
    QTest::newRow("flow list") << QByteArray("basic_auth_users: [a, b]\n") << 1 << "not understood";
    QTest::newRow("a text for a section")
        << QByteArray("basic_auth_users: alice\n") << 1 << "must be a mapping";
    // The keys of one section must share one indentation: cert_file sets it to two spaces, so
    // key_file at four is refused.
    QTest::newRow("nested deeper")
        << QByteArray("tls_server_config:\n  cert_file: a\n    key_file: b\n") << 3
        << "unexpected indentation";
    QTest::newRow("indented first")
        << QByteArray("  basic_auth_users:\n") << 1 << "unexpected indentation";
    QTest::newRow("open quote") << QByteArray("tls_server_config:\n  cert_file: \"a.crt\n") << 2
                                << "does not end";
    QTest::newRow("text after a quote")
        << QByteArray("tls_server_config:\n  cert_file: \"a\" b\n") << 2 << "after the closing";
    // The doubled backslash is C++ spelling; the parser sees \q, and the message must repeat it.
    QTest::newRow("unknown escape")
        << QByteArray("tls_server_config:\n  cert_file: \"a\\qb\"\n") << 2 << "\\q";
    QTest::newRow("no colon") << QByteArray("basic_auth_users\n") << 1 << "KEY: VALUE";
    QTest::newRow("list item") << QByteArray("basic_auth_users:\n  - alice\n") << 2
                               << "a list is not read here";
    QTest::newRow("old TLS")
        << QByteArray("tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: TLS10\n")
        << 4 << "not offered";
    QTest::newRow("versions crossed")
        << QByteArray("tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: TLS13\n"
                      "  max_version: TLS12\n")
        << 4 << "above max_version";
    QTest::newRow("cipher suites")
        << QByteArray("tls_server_config:\n  cipher_suites:\n    - TLS_AES_128_GCM_SHA256\n") << 2
        << "not supported";
    // An unsupported section is an error at its own line, so its settings cannot be passed over
    // unnoticed.
    QTest::newRow("rate limit") << QByteArray("rate_limit:\n  burst: 20\n") << 1 << "not supported";
    QTest::newRow("http server config")
        << QByteArray("http_server_config:\n  http2: false\n") << 1 << "not supported";
}

void TestWebConfig::refused() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, reason);
    WebConfig config;
    QString error;
    QVERIFY(!parseWebConfig(text, QStringLiteral("/cfg"), &config, &error));
    QVERIFY2(error.startsWith(QStringLiteral("line %1: ").arg(line)), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestWebConfig::bcrypt_data() {
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("hash");
    QTest::addColumn<bool>("matches");
    QTest::newRow("right, $2y$") << QByteArray("secret") << kSecret << true;
    QTest::newRow("right, $2b$") << QByteArray("secret") << kSecret2b << true;
    // bcrypt works on bytes, so the match depends on the password being encoded as UTF-8, as it
    // was when the hash was made.
    QTest::newRow("right, UTF-8") << QString("pässwörd").toUtf8() << kUmlaut << true;
    QTest::newRow("wrong") << QByteArray("Secret") << kSecret << false;
    QTest::newRow("empty") << QByteArray() << kSecret << false;
    QTest::newRow("longer") << QByteArray("secret ") << kSecret << false;
    // The explicit size 8 counts six letters, the NUL and the x. Without it the array would end at
    // the NUL and hold plain "secret", which matches. A check that treats the password as a C
    // string would stop there too and wrongly accept it.
    QTest::newRow("a NUL after it") << QByteArray("secret\0x", 8) << kSecret << false;
    // A bcrypt text has 60 characters: 7 for the prefix and cost, 22 for the salt, 31 for the
    // digest. Keeping 59 drops the last digest character.
    QTest::newRow("hash cut short") << QByteArray("secret") << kSecret.left(59) << false;
    QTest::newRow("hash of another kind")
        << QByteArray("secret") << QByteArray("$1$abcdefgh$0123456789012345678901") << false;
    // Position 50 lies in the digest, which starts at 29, so prefix, cost, salt and length stay
    // valid and only the computed digest can reveal the change. The copy is needed because kSecret
    // is const.
    QTest::newRow("hash changed") << QByteArray("secret") << QByteArray(kSecret).replace(50, 1, "A")
                                  << false;
}

void TestWebConfig::bcrypt() {
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, hash);
    QFETCH(bool, matches);
    // A malformed hash gives the same plain false as a wrong password; the caller gets no separate
    // error.
    QCOMPARE(bcryptMatches(password, hash), matches);
}

// A hash made here is a bcrypt hash of that password at that cost, and of no other password.
void TestWebConfig::bcryptHashIsChecked() {
    // Cost 5 differs from the 4 in the constants above, and it must appear as two digits in the
    // prefix, "$2b$05$". Each step up doubles the work, so low costs keep the test quick.
    const QByteArray hash = bcryptHash("horse battery", 5);
    QVERIFY2(isBcryptHash(hash), hash.constData());
    QVERIFY(hash.startsWith("$2b$05$"));
    QVERIFY(bcryptMatches("horse battery", hash));
    QVERIFY(!bcryptMatches("horse batterY", hash));
    QVERIFY(bcryptHash("horse battery", 5) != hash); // a salt of its own each time
    QVERIFY(bcryptHash("x", 3).isEmpty());           // below bcrypt's lowest cost
}

QTEST_GUILESS_MAIN(TestWebConfig)
#include "tst_webconfig.moc"
