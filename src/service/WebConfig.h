#pragma once

#include <QByteArray>
#include <QHash>
#include <QSsl>
#include <QSslConfiguration>
#include <QString>
#include <optional>

// The web configuration file that Prometheus exporters read (--web.config.file): TLS for the
// endpoint and the users that basic authentication lets in. A small YAML subset is read: block
// mappings, plain, single- and double-quoted scalars, comments. Anything else is refused with
// its line rather than guessed at.
//
//   tls_server_config:
//     cert_file: server.crt      # relative paths: from the file's own folder
//     key_file: server.key
//     min_version: TLS12         # TLS12 (the default) or TLS13; max_version likewise
//   basic_auth_users:
//     prometheus: $2y$10$...     # a bcrypt hash
struct WebConfig {
    QString certFile; // absolute; empty (with keyFile) when the endpoint speaks plain HTTP
    QString keyFile;
    int certLine = 0; // where each was given, for the messages
    int keyLine = 0;
    QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater;
    QHash<QString, QByteArray> users; // user name: bcrypt hash; none: no authentication
};

// Parses the file's text; relative paths are taken from folder. False with "line N: reason".
bool parseWebConfig(const QByteArray& text, const QString& folder, WebConfig* config,
                    QString* error);

// What the endpoint applies to its connections.
struct WebSecurity {
    std::optional<QSslConfiguration> tls; // none: plain HTTP
    QHash<QString, QByteArray> users;     // none: every request is served
};

// Reads and parses the file at path and loads its certificate and key. False with the reason,
// which starts with the path (and the line, where one is to blame).
bool loadWebConfig(const QString& path, WebSecurity* security, QString* error);
