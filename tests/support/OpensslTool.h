// The `openssl` command-line tool as an independent party: it makes the
// keys the tests read and checks the signatures the program makes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs `openssl` with `arguments` in `folder`; true when it exits with 0.
// Its standard output goes to `output` when given.
bool runOpenssl(const QStringList& arguments, const QString& folder, QByteArray* output = nullptr);

// Makes the PEM private key file `name` in `folder` with `openssl genpkey`
// and the given algorithm options (for instance "-algorithm", "EC",
// "-pkeyopt", "ec_paramgen_curve:P-256"); its path, empty on failure.
QString makePrivateKey(const QString& folder, const QString& name, const QStringList& algorithm);
// The PEM public key file `name` of a private key file, or its DER form.
QString makePublicKey(const QString& folder, const QString& privateKey, const QString& name, bool der = false);

// A copy `name` of a private key file encrypted with `cipher` (for instance
// "-aes-128-cbc") under `passPhrase`; its path, empty on failure.
QString makeEncryptedKey(const QString& folder, const QString& privateKey, const QString& name, const QString& cipher,
                         const QString& passPhrase);

// The DER ECDSA-Sig-Value of a raw r || s signature (32 bytes each).
QByteArray derSignatureOfRaw(const QByteArray& raw);
// The SubjectPublicKeyInfo DER of a raw prime256v1 public key X || Y.
QByteArray p256PublicKeyDerOfRaw(const QByteArray& raw);

// True when `openssl dgst -sha256 -verify` accepts the DER signature over
// the file `dataPath` with the public key file (PEM or DER).
bool opensslVerifies(const QString& publicKeyPath, const QString& dataPath, const QByteArray& derSignature,
                     bool derKey = false);
