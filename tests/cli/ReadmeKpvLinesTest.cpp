// The README's KPV and KPVx command lines run as written, in a folder of the
// files they name; the packages they write are read by the test's own
// decoder: every area of the external firmware begins with the region
// number, region mode and key address that the line gives after the file.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "CliHarness.h"
#include "IntelHexRecord.h"
#include "LittleEndianFields.h"
#include "OtherUser.h"
#include "PackageDecoder.h"
#include "ReadmeKpvLines.h"

namespace {

const QByteArray kKey = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray kNonce = QByteArray::fromHex("0102030405060708090a0b0c");

QByteArray pattern(int size, int seed)
{
    QByteArray b;
    for (int i = 0; i < size; ++i)
        b.append(static_cast<char>((i * 7 + seed) & 0xFF));
    return b;
}

TEST(ReadmeKpvLines, RunAsWrittenAndEveryExternalAreaBeginsWithItsBlock)
{
    QString problem;
    const QStringList lines = readmeKpvLines(&problem);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    // One KPV line and one KPVx line.
    ASSERT_EQ(lines.size(), 2);

    QTemporaryDir folder{OtherUser::scratchTemplate()};
    ASSERT_TRUE(folder.isValid());
    const QByteArray internal = pattern(0x40, 1);
    const QByteArray external = pattern(0x30, 2);
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(folder.filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write("firmware.hex", intelHex(0x08000000, internal)));
    ASSERT_TRUE(write("external.hex", intelHex(0x90000000, external)));
    ASSERT_TRUE(write("key.bin", kKey));
    ASSERT_TRUE(write("nonce.bin", kNonce));
    ASSERT_TRUE(write("option-bytes.csv", "OPT_USER,0x1FEFF8AA\nOPT_BOOT0,0x08000080\nOPT_BOOT1,0x0BF90000\n"));

    bool sawExternal = false;
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        const QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        const int output = words.indexOf(QStringLiteral("-o"));
        ASSERT_GT(output, 0);
        ASSERT_LT(output + 1, words.size());
        const QString written = words[output + 1];
        const CliRun r = runCli(words.mid(1), folder.path());
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();

        QFile package(folder.filePath(written));
        ASSERT_TRUE(package.open(QIODevice::ReadOnly));
        const DecodedPackage p = decodePackage(package.readAll(), kKey, kNonce);
        ASSERT_TRUE(p.error.empty()) << p.error;
        ASSERT_FALSE(p.areas.empty());
        EXPECT_EQ(p.areas.front().type, 'F');
        EXPECT_EQ(p.areas.front().plaintext, internal);

        const int firx = words.indexOf(QStringLiteral("-firx"));
        if (firx < 0) {
            EXPECT_TRUE(r.hasLine(QStringLiteral("KPV generation SUCCESS")));
            EXPECT_EQ(p.types().find('E'), std::string::npos);
            continue;
        }
        sawExternal = true;
        EXPECT_TRUE(r.hasLine(QStringLiteral("KPVx generation SUCCESS")));
        EXPECT_TRUE(written.endsWith(QLatin1String(".kpvx")));
        // The file and the three numbers the line gives after it, read here
        // in any base as the help describes them.
        ASSERT_LT(firx + 4, words.size());
        ASSERT_EQ(words[firx + 1], QStringLiteral("external.hex"));
        std::uint32_t values[3] = {};
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            values[i] = words[firx + 2 + i].toUInt(&ok, 0);
            ASSERT_TRUE(ok) << words[firx + 2 + i].toStdString();
        }
        int externalAreas = 0;
        for (const DecodedArea& area : p.areas) {
            if (area.type != 'E')
                continue;
            ++externalAreas;
            EXPECT_EQ(area.address, 0x90000000u);
            EXPECT_EQ(area.plaintext, le32Words({values[0], values[1], values[2], 0}) + external);
        }
        EXPECT_EQ(externalAreas, 1);
    }
    EXPECT_TRUE(sawExternal);
}

} // namespace
