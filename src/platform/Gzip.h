#pragma once

#include <QByteArray>

// The data as a gzip stream (RFC 1952) at the fastest level, as HTTP's Content-Encoding: gzip
// carries it; empty when zlib fails.
QByteArray gzipCompress(const QByteArray& data);
