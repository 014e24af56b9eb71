#pragma once

#include <QByteArray>

// bcrypt password hashes ($2a$, $2b$, $2y$), checked by the system's crypt (libxcrypt).

// Whether the text has the form of a bcrypt hash: "$2b$" (or 2a, 2y), a two-digit cost from 04 to
// 31, "$" and 53 characters of bcrypt's base-64 alphabet.
bool isBcryptHash(const QByteArray& hash);

// Whether the password hashes to the stored bcrypt hash. Slow by design (the cost in the hash):
// call it off any thread that must stay responsive.
bool bcryptMatches(const QByteArray& password, const QByteArray& hash);

// How many checks bcryptMatches has run the hash function for in this process.
quint64 bcryptChecksMade();

// A new bcrypt hash of the password at the given cost (4 to 31), with a random salt; empty when
// the system's crypt cannot make one.
QByteArray bcryptHash(const QByteArray& password, int cost);
