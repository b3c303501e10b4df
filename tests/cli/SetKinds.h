// The kinds of sets that the commands write over an old set, for the suites
// that stop a run while its files take their places: how each one's inputs
// are made, the command lines of the run that wrote the old set and of the
// run that writes the new one, and its files.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "CliHarness.h"
#include "CommandTestSupport.h"
#include "IntelHexRecord.h"
#include "OpensslTool.h"

inline QByteArray ulkTemplate(const QByteArray& value, const QByteArray& password)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<Obdata>\n"
           "\t\t<Info><ObDestAddress>0x0C000000</ObDestAddress><DoEncryption>1</DoEncryption>"
           "<GlobalAlign>1</GlobalAlign></Info>\n"
           "\t\t<Data><Name>A</Name><Width>4</Width><Default>"
        + value
        + "</Default></Data>\n"
          "\t\t<Text><Name>P</Name><Width>16</Width><MinWidth>4</MinWidth><Default>"
        + password + "</Default></Text>\n\t\t<Output><Name>Out</Name><Default>a.ulk</Default></Output>\n"
        + "\t</Obdata>\n</Root>\n";
}

// One kind of set: how its inputs are made, the command lines of the run
// that wrote the old set and of the run that writes the new one, and its
// files (relative to the test folder); `random` files differ at every run
// (a signature), so only their change is checked.
struct SetKind {
    const char* name;
    std::function<void(const QString& folder)> inputs;
    QStringList oldLine;
    QStringList newLine;
    QStringList files;
    QStringList random;
    bool ownProgram = false;  // the program copied into "app", where it writes the password file
    // Another program that writes the set (the certificate generator); the
    // start that follows a kill is always the command-line program's.
    const char* program = nullptr;
};

inline void write(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(writeWhole(path, bytes)) << path.toStdString();
}

inline const QByteArray kNonce = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabac");

inline std::vector<SetKind> setKinds()
{
    return {
        {"zvl",
         [](const QString& folder) {
             ASSERT_TRUE(QFile::copy(QStringLiteral(ELF_FIXTURES "/zvl-limit.elf"), folder + "/zvl-limit.elf"));
             write(folder + "/old.key", bytePattern(16, 1));
             write(folder + "/new.key", bytePattern(16, 2));
             write(folder + "/nonce.bin", kNonce);
             write(folder + "/sv.bin", bytePattern(16, 3));
         },
         {"-zvl", "-elf", "zvl-limit.elf", "-s", ".zvl_over", "-k", "old.key", "-n", "nonce.bin", "-sv", "sv.bin",
          "-o", "out.zvl", "-c", "clear.elf"},
         {"-zvl", "-elf", "zvl-limit.elf", "-s", ".zvl_over", "-k", "new.key", "-n", "nonce.bin", "-sv", "sv.bin",
          "-o", "out.zvl", "-c", "clear.elf"},
         {"out0.zvl", "out1.zvl", "clear.elf"},
         {}},
        {"orx",
         [](const QString& folder) {
             write(folder + "/fw.hex", intelHex(0x08000000, bytePattern(0x400, 4)));
             write(folder + "/old.key", bytePattern(16, 1));
             write(folder + "/new.key", bytePattern(16, 2));
             write(folder + "/nonce.bin", kNonce);
         },
         {"-orx", "-fir", "fw.hex", "-k", "old.key", "-n", "nonce.bin", "-v", "7", "-oh", "out.orxh", "-os", "out.orx"},
         {"-orx", "-fir", "fw.hex", "-k", "new.key", "-n", "nonce.bin", "-v", "8", "-oh", "out.orxh", "-os", "out.orx"},
         {"out.orxh", "out.orx"},
         {}},
        {"signed image",
         [](const QString& folder) {
             const QStringList p256{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};
             ASSERT_FALSE(makePrivateKey(folder, "old.pem", p256).isEmpty());
             ASSERT_FALSE(makePrivateKey(folder, "new.pem", p256).isEmpty());
             QByteArray image = bytePattern(1000, 5);
             image.replace(100, 4, QByteArray::fromHex("91293723"));
             write(folder + "/image.bin", image);
         },
         {"-sign", "-bin", "image.bin", "-prvk", "old.pem", "-v", "3", "-o", "out.bin"},
         {"-sign", "-bin", "image.bin", "-prvk", "new.pem", "-v", "4", "-o", "out.bin"},
         {"out.bin", "PublicKey.bin"},
         {"out.bin"}},
        {"ulk key file",
         [](const QString& folder) {
             write(folder + "/old.xml", ulkTemplate("0x1234", "pass"));
             write(folder + "/new.xml", ulkTemplate("0x5678", "word"));
         },
         {"-ulk", "old.xml"},
         {"-ulk", "new.xml"},
         {"a.ulk", "app/password.bin"},
         {},
         true},
    };
}

// The sets of every kind, and the MCUboot image with the values saved back
// into its template, each with the template or key file as its last file
// where it has one: a ULK run into the template it reads.
inline std::vector<SetKind> setKindsWithTemplates()
{
    std::vector<SetKind> kinds = setKinds();
    for (SetKind& kind : kinds) {
        if (QByteArray(kind.name) == "ulk key file") {
            kind.newLine = kind.oldLine;
            kind.files << "old.xml";
        }
    }
    kinds.push_back({"mcuboot image",
                     [](const QString& folder) {
                         ASSERT_FALSE(makePrivateKey(folder, "key.pem",
                                                     {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"})
                                          .isEmpty());
                         write(folder + "/image.bin", QByteArray(4096, '\x5a'));
                         write(folder + "/t.xml", mcubootTemplate());
                     },
                     {"-pb", "t.xml"},
                     {"-pb", "t.xml"},
                     {"out.bin", "t.xml"},
                     {"out.bin"}});
    // A certificate and its encoded form, written by the certificate page's
    // generator, for another subject key.
    kinds.push_back({"certificate",
                     [](const QString& folder) {
                         write(folder + "/issuer.pem", "issuer key");
                         write(folder + "/old.pem", "old subject key");
                         write(folder + "/new.pem", "new subject key");
                     },
                     {"root.b64", "issuer.pem", "old.pem"},
                     {"root.b64", "issuer.pem", "new.pem"},
                     {"root.cert", "root.b64"},
                     {},
                     false,
                     QUILLON_CERTIFICATE_RUN});
    return kinds;
}

// The kinds of setKinds() and setKindsWithTemplates() named `names`.
inline std::vector<SetKind> kindsNamed(const std::vector<SetKind>& all, std::initializer_list<const char*> names)
{
    std::vector<SetKind> kinds;
    for (const char* name : names) {
        for (const SetKind& kind : all) {
            if (QByteArray(kind.name) == name)
                kinds.push_back(kind);
        }
    }
    return kinds;
}
