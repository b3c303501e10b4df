// ZVL modules and YQT payloads taken apart and opened with OpenSSL, apart
// from the program's own code: the checks that the command-line and page
// suites both make on what the program wrote.
#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>

// One ZVL module: header, security version, hash and the section's bytes
// opened under the additional data the device uses.
struct OpenedZvlModule {
    std::uint32_t address = 0;
    QByteArray plaintext;
    // The module opened, carries `securityVersion` and its hash matches.
    bool authentic = false;
};
OpenedZvlModule openZvlModule(const QByteArray& module, const QByteArray& key, const QByteArray& nonce,
                              const QByteArray& securityVersion);

// The plaintext (RMA word and secrets) of a YQT payload whose owner key
// field has the size its key type gives, opened with the first 12 bytes of
// `nonce`; empty when the header is malformed or the tag refuses it.
std::optional<QByteArray> openYqtPayload(const QByteArray& payload, const QByteArray& key, const QByteArray& nonce);
