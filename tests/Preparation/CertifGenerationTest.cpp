// Debug-authentication certificate generation: the configuration file, the
// two runs of the PSA ADAC tool (its stand-in) and the chain file.
#include "CapturedMessages.h"
#include "OtherUser.h"
#include "PrepGenCertifDA.h"
#include "ToolStandIn.h"
#include "UserLocale.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <unistd.h>

namespace {

QByteArray pattern(int size, int seed)
{
    // Each byte is (i * 7 + seed) mod 256, so different seeds give distinguishable contents of the
    // same size; for example, size 3 with seed 1 gives the bytes 1, 8, 15.
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
}

CapturedMessage error(const QString& text)
{
    // Builds the form in which the generator's errors are captured, the text prefixed with "Error:
    // " at level Error, so that expected messages are written without the prefix.
    return {Error, L"Error: " + text.toStdWString()};
}

CapturedMessage detail(const QString& text)
{
    // Success and progress reports are captured at level Detail with their text unchanged; the
    // `generate` helper treats a run as successful exactly when its last message has this level.
    return {Detail, text.toStdWString()};
}

// The thirteen fields of one certificate, as the page hands them over.
struct Fields {
    // The defaults describe a ROOT certificate that is valid as it stands; each test changes only
    // the fields its case is about.
    QString mcuName = QStringLiteral("DEVICE");
    QString chainInput;
    QString issuerKey;
    QString subjectKey;
    QString role = QStringLiteral("ROOT");
    QString usage = QStringLiteral("STANDARD");
    QString oemConstraint = QStringLiteral("0x0");
    QString socClass = QStringLiteral("0x00000482");
    QString socId = QStringLiteral("00000000");
    QString lifecycle = QStringLiteral("SECURED");
    // 5 with SECURED is written as "lifecycle: 0x3005"; the generator refuses values outside 0 to
    // 99.
    int implementationState = 5;
    QString certificatePath;
    // "ffff" comes out in the configuration as "permissions_mask:
    // 0x00000000_00000000_00000000_0000ffff".
    QString permissionsMask = QStringLiteral("ffff");
};

// Messages the generator reports land in `captured` from the base fixture; tests compare the whole
// list, so each one clears it before the run it checks.
class CertifGeneration : public MessageCaptureTest {
protected:
    // Only the two key files are created here; the chain input `parent.b64` is written by the
    // tests that chain, and `cert.b64` names the certificate, whose ".b64" the generator strips to
    // form the base `cert`.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(work.isValid());
        fields.issuerKey = work.filePath(QStringLiteral("issuer.pem"));
        fields.subjectKey = work.filePath(QStringLiteral("subject.pem"));
        fields.chainInput = work.filePath(QStringLiteral("parent.b64"));
        fields.certificatePath = work.filePath(QStringLiteral("cert.b64"));
        writeFile(fields.issuerKey, "issuer key");
        writeFile(fields.subjectKey, "subject key");
    }

    // Uses the member `fields`, so anything the generator rewrites in them, such as a stripped
    // ".b64", stays visible to later calls in the same test.
    bool generate() { return generate(fields); }
    // Every run's result agrees with its report: true exactly when the run
    // ended with its success message.
    bool generate(Fields& f)
    {
        // Only messages added by this call are judged, because `captured` may already hold
        // messages from earlier calls in the same test.
        const std::size_t before = captured.messages().size();
        const bool made = generator.generateDACG(f.mcuName, f.chainInput, f.issuerKey, f.subjectKey,
                                                 f.role, f.usage, f.oemConstraint, f.socClass, f.socId,
                                                 f.lifecycle, f.implementationState, f.certificatePath,
                                                 f.permissionsMask);
        const std::vector<CapturedMessage>& after = captured.messages();
        // A run that reports nothing, or whose last message is an error, must return false; a
        // success message followed by an error must return false too.
        EXPECT_EQ(made, after.size() > before && after.back().level == Detail);
        return made;
    }
    bool generateYml(Fields& f)
    {
        // Writes only the configuration file and starts no tool run; it takes no chain input, and
        // it may rewrite the path, device name and value fields in `f` in place.
        return generator.generateYml(f.mcuName, f.issuerKey, f.subjectKey, f.role, f.usage,
                                     f.oemConstraint, f.socClass, f.socId, f.lifecycle,
                                     f.implementationState, f.certificatePath, f.permissionsMask);
    }

    // Read anew on each call because it depends on HOME at that moment; tests that change HOME get
    // the new path.
    QString configuration() const { return PrepGenCertifDA::configurationPath(); }
    // The tool appends one record per run to the file that PSA_ADAC_STANDIN_RECORD names, which is
    // `record()`; tests empty that file to count only their own runs.
    std::vector<RecordedRun> runs() const { return recordedRuns(record()); }
    QString record() const { return work.filePath(QStringLiteral("runs.jsonl")); }
    // `cert.b64` without its extension; the certificate's files are this base plus ".cert", ".b64"
    // and, when chained, "_chain.b64".
    QString base() const { return work.filePath(QStringLiteral("cert")); }

    // The first three lines of every configuration file.
    QByteArray head(const QString& name) const
    {
        // Values are written in double quotes, so the expected text holds only for paths without
        // quotes or escapes, as the fixture's own paths are.
        return "name: \"" + name.toUtf8() + "\"\nissuer-key: \"" + fields.issuerKey.toUtf8()
            + "\"\nsubject-key: \"" + fields.subjectKey.toUtf8() + "\"\n";
    }

    QTemporaryDir home;
    QTemporaryDir work;
    // Members are built in declaration order, so `home` and `work` exist before these variables
    // read their paths, and the generator is built only after both variables are set; on
    // destruction the variables are restored before the folders are removed.
    ScopedEnv homeEnv{"HOME", home.path().toUtf8()};
    ScopedEnv recordEnv{"PSA_ADAC_STANDIN_RECORD", work.filePath(QStringLiteral("runs.jsonl")).toUtf8()};
    Fields fields;
    PrepGenCertifDA generator;
};

// --- configuration file -------------------------------------------------------

TEST_F(CertifGeneration, ConfigurationLivesInTheFlintmarkFolderOfHome)
{
    // The per-user folder `Norvane/Flintmark` sits directly under HOME.
    EXPECT_EQ(configuration(), home.path() + QStringLiteral("/Norvane/Flintmark/ConfigGenCertifDA.yml"));
    // The folder does not exist beforehand, so the successful write below shows that `generateYml`
    // creates the missing folders itself.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("Norvane"))));
    ASSERT_TRUE(generateYml(fields));
    EXPECT_TRUE(QFileInfo(configuration()).isFile());
    // Writing the configuration alone reports nothing, neither on success nor as progress.
    EXPECT_TRUE(captured.messages().empty());
}

// The configuration is only written in a home folder of the user's own:
// with HOME unset or "/", another user's home folder (root started with a
// user's HOME) or another user's link on the way, the run fails saying
// why, before the tool runs, and makes no folder anywhere.
TEST_F(CertifGeneration, NoConfigurationWithoutAUsableHome)
{
    const QString theirs = home.filePath(QStringLiteral("theirs"));
    const QString mine = home.filePath(QStringLiteral("mine"));
    const QString elsewhere = home.filePath(QStringLiteral("elsewhere"));
    struct Case {
        const char* name;
        std::function<QString()> make;  // why it cannot be tried here, or empty
        const char* value;              // HOME's value; null for unset
        QString why;
    };
    // Each case either sets the environment up or returns a reason why it cannot; `why` is the
    // tail of the one error the run must report.
    const Case cases[] = {
        {"HOME unset", [] { return QString(); }, nullptr, QStringLiteral("HOME is not set")},
        {"HOME /", [] { return QString(); }, "/", QStringLiteral("HOME is the root folder")},
        {"another user's home folder",
         [&] {
             // A non-empty text means no other user can be used here, and the case is passed over.
             const QString missing = OtherUser::missing();
             if (!missing.isEmpty())
                 return missing;
             // The folder must exist before its owner can be changed; either step failing skips
             // the case rather than failing it.
             return QDir().mkpath(theirs) && OtherUser::give(theirs) ? QString() : QStringLiteral("chown refused");
         },
         "theirs", QStringLiteral("the home folder %1 belongs to another user").arg(theirs)},
        {"another user's link on the way",
         [&] {
             const QString missing = OtherUser::missing();
             if (!missing.isEmpty())
                 return missing;
             // The link `mine/Norvane` leads into `elsewhere`, and the link itself is handed to
             // the other user, so only the link's owner is wrong while HOME is the user's own.
             return QDir().mkpath(mine) && QDir().mkpath(elsewhere)
                     && QFile::link(elsewhere, mine + QStringLiteral("/Norvane"))
                     && OtherUser::giveLink(mine + QStringLiteral("/Norvane"))
                 ? QString()
                 : QStringLiteral("no link");
         },
         "mine", mine + QStringLiteral("/Norvane: it is another user's symbolic link")},
    };
    // With HOME unset or "/", a careless path would land at `/Norvane`; that is only checked when
    // it did not already exist, so a machine that has one does not fail the test.
    const bool rootHadNorvane = QFileInfo::exists(QStringLiteral("/Norvane"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case prints its own skip line and continues, because GTEST_SKIP would end the
        // remaining cases of the test as well.
        const QString skip = c.make();
        if (!skip.isEmpty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << skip.toStdString() << std::endl;
            continue;
        }
        // A null value unsets HOME, a value starting with "/" is used as it is, and any other
        // value is taken as relative to the scratch home folder.
        if (!c.value)
            qunsetenv("HOME");
        else
            qputenv("HOME", c.value[0] == '/' ? QByteArray(c.value)
                                             : QFile::encodeName(home.filePath(QString::fromLatin1(c.value))));
        captured.clear();
        // A home folder that may not be used has no configuration path.
        EXPECT_EQ(configuration().isEmpty(), !c.why.contains(QLatin1String("/Norvane:")));
        EXPECT_FALSE(generate());
        EXPECT_EQ(captured.messages(),
                  std::vector<CapturedMessage>{
                      error(QStringLiteral("The certificate configuration ConfigGenCertifDA.yml cannot be written: ")
                            + c.why)});
        // No recorded run means the tool was never started.
        EXPECT_TRUE(runs().empty());
        // Neither the link's target nor the other user's folder gains an entry, so the generator
        // created nothing by following them.
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        EXPECT_TRUE(QDir(theirs).isEmpty());
        if (!rootHadNorvane) {
            EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/Norvane")));
        }
    }
}

// The user's own links on the way to the folder (a home on another disk,
// folders kept by a link manager) lead to the user's own folders: the
// configuration is written where they lead and the certificate is made.
TEST_F(CertifGeneration, UsersOwnLinksAreFollowed)
{
    struct Case {
        const char* name;
        const char* home;    // HOME, below the scratch home folder
        const char* links;   // "link=target" pairs below it, made in order
        const char* folder;  // where the configuration lands, below it
    };
    // In "links", an entry ending in "/" makes a folder and "name=target" makes a symbolic link
    // whose target is relative to the link's own folder; for example, "mine/Norvane=../disk" leads
    // to `disk`, so the configuration lands in `disk/Flintmark`.
    const Case cases[] = {
        {"HOME a link", "home-link", "real/=;home-link=real", "real/Norvane/Flintmark"},
        {"Norvane a link", "mine", "mine/=;disk/=;mine/Norvane=../disk", "disk/Flintmark"},
        {"Flintmark a link", "mine", "mine/Norvane/=;kept/=;mine/Norvane/Flintmark=../../kept", "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh scratch folder, so the links from one case cannot lead another
        // case's files astray.
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        for (const QString& pair : QString::fromLatin1(c.links).split(QLatin1Char(';'))) {
            const QString name = pair.section(QLatin1Char('='), 0, 0);
            // `section` with only a start index takes everything after the first "=", so a target
            // that contains "=" stays whole.
            const QString target = pair.section(QLatin1Char('='), 1);
            if (name.endsWith(QLatin1Char('/')))
                ASSERT_TRUE(QDir().mkpath(scratch.filePath(name)));
            else
                ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                                    QFile::encodeName(scratch.filePath(name)).constData()),
                          0)
                    << name.toStdString();
        }
        qputenv("HOME", QFile::encodeName(scratch.filePath(QString::fromLatin1(c.home))));
        captured.clear();
        // The record file is not emptied between cases, so only the growth in the number of runs
        // is attributed to this case.
        const std::size_t earlier = runs().size();
        ASSERT_TRUE(generate());
        EXPECT_GT(runs().size(), earlier);
        const QString landed = scratch.filePath(QString::fromLatin1(c.folder)) + QStringLiteral("/ConfigGenCertifDA.yml");
        EXPECT_TRUE(QFileInfo(landed).isFile()) << landed.toStdString();
        // The tool is handed a private file beside the certificate.
        QByteArray content = readFile(landed);
        // The first quoted value is the name line's; only that value goes through `standsFor`,
        // while the rest of the head is compared as written.
        const int open = content.indexOf('"'), close = content.indexOf('"', open + 1);
        ASSERT_GT(close, open);
        content.replace(open + 1, close - open - 1,
                        standsFor(QString::fromUtf8(content.mid(open + 1, close - open - 1))).toUtf8());
        EXPECT_TRUE(content.startsWith(head(fields.certificatePath))) << content.constData();
    }
}

struct YmlCase {
    const char* name;
    const char* role;
    const char* usage;
    const char* lifecycle;
    int state;
    const char* mask;
    // The lines that depend on the case; null where no line is written.
    const char* roleLine;
    const char* usageLine;
    const char* lifecycleLine;
    const char* maskLine;
};

// Lets GoogleTest print a parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const YmlCase& c, std::ostream* os)
{
    *os << c.name;
}

class CertifYmlLines : public CertifGeneration, public ::testing::WithParamInterface<YmlCase> {};

TEST_P(CertifYmlLines, WritesTheLinesOfItsTables)
{
    const YmlCase& c = GetParam();
    fields.role = QString::fromUtf8(c.role);
    fields.usage = QString::fromUtf8(c.usage);
    fields.lifecycle = QString::fromUtf8(c.lifecycle);
    fields.implementationState = c.state;
    fields.permissionsMask = QString::fromUtf8(c.mask);
    ASSERT_TRUE(generateYml(fields));
    // The expected file is rebuilt in the generator's order: the head, the optional role, usage
    // and life-cycle lines, the three fixed value lines, then the mask line when there is one.
    QByteArray expected = head(base());
    for (const char* optional : {c.roleLine, c.usageLine, c.lifecycleLine})
        if (optional)
            expected += QByteArray(optional) + "\n";
    // These three lines come from the fixture's default values, which no case here changes.
    expected += "oem_constraint: 0x0\nsoc_class: 0x00000482\nsoc_id: 00000000\n";
    if (c.maskLine)
        expected += QByteArray(c.maskLine) + "\n";
    // Compared as std::string so that a failure shows both texts in readable form.
    EXPECT_EQ(readFile(configuration()).toStdString(), expected.toStdString());
    EXPECT_TRUE(captured.messages().empty());
}

// The cases show the mask padded to 32 hexadecimal digits in groups of 8, with its letters kept as
// typed; only lengths 4, 8 and 12 give a line. The state is written as two decimal digits after a
// prefix chosen by the life-cycle name: SECURED with 42 gives 0x3042, and UNKNOWN with 0 gives
// 0x0000.
INSTANTIATE_TEST_SUITE_P(
    Cases, CertifYmlLines,
    ::testing::Values(
        YmlCase{"root_standard_secured_4", "ROOT", "STANDARD", "SECURED", 5, "abcd", "role: 1", "usage: 1",
                "lifecycle: 0x3005", "permissions_mask: 0x00000000_00000000_00000000_0000abcd"},
        YmlCase{"intermediate_rma_unknown_8", "INTERMEDIATE", "RMA", "UNKNOWN", 0, "12345678", "role: 2",
                "usage: 2", "lifecycle: 0x0000", "permissions_mask: 0x00000000_00000000_00000000_12345678"},
        YmlCase{"leaf_assembly_12", "LEAF", "RMA", "ASSEMBLY AND TEST", 9, "ABCDEF012345", "role: 3",
                "usage: 2", "lifecycle: 0x1009", "permissions_mask: 0x00000000_00000000_0000ABCDEF012345"},
        YmlCase{"provisioning", "ROOT", "STANDARD", "PSA ROT PROVISIONING", 10, "0000", "role: 1", "usage: 1",
                "lifecycle: 0x2010", "permissions_mask: 0x00000000_00000000_00000000_00000000"},
        YmlCase{"secured_42", "ROOT", "STANDARD", "SECURED", 42, "0000", "role: 1", "usage: 1",
                "lifecycle: 0x3042", "permissions_mask: 0x00000000_00000000_00000000_00000000"},
        YmlCase{"non_psa_rot_debug", "ROOT", "STANDARD", "NON PSA ROT DEBUG", 1, "0000", "role: 1", "usage: 1",
                "lifecycle: 0x4001", "permissions_mask: 0x00000000_00000000_00000000_00000000"},
        YmlCase{"recoverable", "ROOT", "STANDARD", "RECOVERABLE PSA ROT DEBUG", 99, "0000", "role: 1",
                "usage: 1", "lifecycle: 0x5099", "permissions_mask: 0x00000000_00000000_00000000_00000000"},
        YmlCase{"decommissioned", "ROOT", "STANDARD", "DECOMMISSIONED", 0, "0000", "role: 1", "usage: 1",
                "lifecycle: 0x6000", "permissions_mask: 0x00000000_00000000_00000000_00000000"},
        // Names outside their tables, compared exactly.
        YmlCase{"unknown_names", "root", "DEBUG", "Secured", 5, "0000", nullptr, nullptr, nullptr,
                "permissions_mask: 0x00000000_00000000_00000000_00000000"},
        YmlCase{"empty_names", "", "", "", 5, "0000", nullptr, nullptr, nullptr,
                "permissions_mask: 0x00000000_00000000_00000000_00000000"},
        // Without a life-cycle line the state is not written, so not checked.
        YmlCase{"state_without_lifecycle", "LEAF", "STANDARD", "OPEN", 150, "0000", "role: 3", "usage: 1",
                nullptr, "permissions_mask: 0x00000000_00000000_00000000_00000000"},
        YmlCase{"mask_2", "ROOT", "STANDARD", "SECURED", 5, "ff", "role: 1", "usage: 1", "lifecycle: 0x3005",
                nullptr},
        YmlCase{"mask_6", "ROOT", "STANDARD", "SECURED", 5, "ffffff", "role: 1", "usage: 1",
                "lifecycle: 0x3005", nullptr},
        YmlCase{"mask_16", "ROOT", "STANDARD", "SECURED", 5, "ffffffffffffffff", "role: 1", "usage: 1",
                "lifecycle: 0x3005", nullptr},
        YmlCase{"mask_empty", "ROOT", "STANDARD", "SECURED", 5, "", "role: 1", "usage: 1", "lifecycle: 0x3005",
                nullptr}),
    caseName<YmlCase>);

TEST_F(CertifGeneration, CallerSeesB64AndBlanksRemoved)
{
    // The folder name contains ".b64" as well, so the cases show that only the file name's ending
    // is stripped, never text inside the folder part.
    QDir(work.path()).mkpath(QStringLiteral("x.b64dir"));
    const QString folder = work.filePath(QStringLiteral("x.b64dir"));
    struct Case {
        QString path;
        QString base;
    };
    // Exactly one trailing lowercase ".b64" is removed: "cert.b64.b64" keeps one, and "cert.B64"
    // keeps its uppercase ending because the match is case-sensitive.
    const Case cases[] = {
        {folder + QStringLiteral("/cert.b64"), folder + QStringLiteral("/cert")},
        {folder + QStringLiteral("/cert"), folder + QStringLiteral("/cert")},
        {folder + QStringLiteral("/cert.b64.b64"), folder + QStringLiteral("/cert.b64")},
        {folder + QStringLiteral("/cert.B64"), folder + QStringLiteral("/cert.B64")},
    };
    for (const Case& c : cases) {
        Fields f = fields;
        f.mcuName = QStringLiteral("DEV.b64");
        f.certificatePath = c.path;
        // The spaces go from the OEM constraint and the SoC identifier, but the tab in "00 11\t22"
        // stays; the SoC class keeps its spaces and is therefore written in quotes.
        f.oemConstraint = QStringLiteral(" 0x 12 34 ");
        f.socId = QStringLiteral("00 11\t22");
        f.socClass = QStringLiteral("0x 482");
        ASSERT_TRUE(generateYml(f));
        // The generator hands the cleaned values back through the fields it was given.
        EXPECT_EQ(f.certificatePath, c.base);
        EXPECT_EQ(f.mcuName, QStringLiteral("DEV"));
        EXPECT_EQ(f.oemConstraint, QStringLiteral("0x1234"));
        EXPECT_EQ(f.socId, QStringLiteral("0011\t22"));
        const QByteArray content = readFile(configuration());
        EXPECT_TRUE(content.startsWith(head(c.base))) << content.toStdString();
        // Only blanks go, and only from the constraint and the identifier.
        EXPECT_TRUE(content.contains("\noem_constraint: 0x1234\nsoc_class: \"0x 482\"\nsoc_id: \"0011\\t22\"\n"))
            << content.toStdString();
    }
}

TEST_F(CertifGeneration, TextValuesReachTheToolAsWritten)
{
    // Paths and texts that a plain YAML scalar would cut at " #", turn into
    // a list or a mapping, or refuse; numbers stay numbers.
    ASSERT_TRUE(QDir(work.path()).mkpath(QStringLiteral("keys #1/&a *b !c")));
    // Every character the comment above lists appears in a folder, a key name or a value, and the
    // keys exist, so the run goes as far as the tool.
    Fields f = fields;
    f.issuerKey = work.filePath(QStringLiteral("keys #1/issuer: \"main\".pem"));
    f.subjectKey = work.filePath(QStringLiteral("keys #1/&a *b !c/[subject] {x}\\.pem"));
    writeFile(f.issuerKey, "issuer key");
    writeFile(f.subjectKey, "subject key");
    f.certificatePath = work.filePath(QStringLiteral("keys #1/cert: #2.b64"));
    f.oemConstraint = QStringLiteral("#x");
    f.socClass = QStringLiteral("[0x482]");
    f.socId = QStringLiteral("*id\x01");
    // Its result is not used; the success message below and the recorded runs judge the run.
    generate(f);
    // ".b64" is stripped from the chosen path, so the certificate's files are named after "cert:
    // #2".
    const QString certificate = work.filePath(QStringLiteral("keys #1/cert: #2"));
    EXPECT_TRUE(captured.logged(Detail, L"Root certificate is successfully generated")) << captured.messages().size();
    EXPECT_TRUE(QFileInfo(certificate + QStringLiteral(".cert")).isFile());
    const std::vector<RecordedRun> all = runs();
    ASSERT_EQ(all.size(), 2u);
    // The configuration as the tool parsed it, so these checks compare values after the tool has
    // read the YAML, not the file's text.
    const QJsonObject read = all[0].configuration;
    // The tool writes into a private file beside the certificate.
    EXPECT_EQ(standsFor(read.value(QStringLiteral("name")).toString()), certificate);
    EXPECT_EQ(read.value(QStringLiteral("issuer-key")).toString(), f.issuerKey);
    EXPECT_EQ(read.value(QStringLiteral("subject-key")).toString(), f.subjectKey);
    EXPECT_EQ(read.value(QStringLiteral("oem_constraint")).toString(), QStringLiteral("#x"));
    EXPECT_EQ(read.value(QStringLiteral("soc_class")).toString(), QStringLiteral("[0x482]"));
    EXPECT_EQ(read.value(QStringLiteral("soc_id")).toString(), QStringLiteral("*id\x01"));

    // The values of the tables and the number fields stay numbers.
    writeFile(record(), "");
    generate();
    ASSERT_EQ(runs().size(), 2u);
    const QJsonObject numbers = runs()[0].configuration;
    EXPECT_EQ(numbers.value(QStringLiteral("role")).toInt(-1), 1);
    EXPECT_EQ(numbers.value(QStringLiteral("usage")).toInt(-1), 1);
    EXPECT_EQ(numbers.value(QStringLiteral("lifecycle")).toInt(-1), 0x3005);
    // "0x0", "0x00000482" and the padded mask reach the tool as numbers 0, 0x482 and 0xffff, so
    // they must be written unquoted.
    EXPECT_EQ(numbers.value(QStringLiteral("oem_constraint")).toInt(-1), 0);
    EXPECT_EQ(numbers.value(QStringLiteral("soc_class")).toInt(-1), 0x482);
    EXPECT_EQ(numbers.value(QStringLiteral("permissions_mask")).toInt(-1), 0xffff);
}

TEST_F(CertifGeneration, RefusalsLeaveTheFirstThreeLines)
{
    struct Case {
        const char* name;
        void (*change)(Fields&);
        QString nameLine; // what line 1 names
        const wchar_t* message;
    };
    // Each case empties or spoils one field; the run stops with its error after the three head
    // lines are written and before any tool run.
    const Case cases[] = {
        {"no issuer key", [](Fields& f) { f.issuerKey.clear(); }, base(),
         L"Error: Issuer Key & Subject Key should be filled!"},
        {"no subject key", [](Fields& f) { f.subjectKey.clear(); }, base(),
         L"Error: Issuer Key & Subject Key should be filled!"},
        {"no path", [](Fields& f) { f.certificatePath.clear(); }, QStringLiteral("DEVICE"),
         L"Error: A Certificate path should be entered!"},
        {"no path, mcu .b64", [](Fields& f) { f.certificatePath = QStringLiteral(".b64"); f.mcuName = QStringLiteral("M.b64"); },
         QStringLiteral("M"), L"Error: A Certificate path should be entered!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        writeFile(record(), "");
        Fields f = fields;
        c.change(f);
        EXPECT_FALSE(generate(f));
        EXPECT_EQ(captured.messages(), (std::vector<CapturedMessage>{{Error, c.message}}));
        // Built from `f`, so a cleared key appears as an empty pair of quotes on its line.
        const QByteArray expected = "name: \"" + c.nameLine.toUtf8() + "\"\nissuer-key: \"" + f.issuerKey.toUtf8()
            + "\"\nsubject-key: \"" + f.subjectKey.toUtf8() + "\"\n";
        EXPECT_EQ(readFile(configuration()).toStdString(), expected.toStdString());
        EXPECT_TRUE(runs().empty());
    }
}

TEST_F(CertifGeneration, LineBreaksInValuesAreRefusedBeforeAnythingIsWritten)
{
    struct Case {
        QString Fields::*field;
        const char* key;
    };
    // Member pointers let one loop put the broken value into each field in turn, paired with the
    // key under which the error names it.
    const Case cases[] = {
        {&Fields::certificatePath, "name"},      {&Fields::issuerKey, "issuer-key"},
        {&Fields::subjectKey, "subject-key"},    {&Fields::oemConstraint, "oem_constraint"},
        {&Fields::socClass, "soc_class"},        {&Fields::socId, "soc_id"},
        {&Fields::permissionsMask, "permissions_mask"},
    };
    // U+2028, the Unicode line separator, counts as a line break as well as CR and LF.
    const QString breaks[] = {QStringLiteral("\n"), QStringLiteral("\r"), QString(QChar(0x2028))};
    for (const Case& c : cases) {
        for (const QString& lineBreak : breaks) {
            SCOPED_TRACE(std::string(c.key) + " " + std::to_string(lineBreak[0].unicode()));
            captured.clear();
            writeFile(record(), "");
            Fields f = fields;
            // Written as it stands, such a value would add a line of its own to the file, here one
            // setting the role.
            f.*c.field = QStringLiteral("ab") + lineBreak + QStringLiteral("role: 1");
            generate(f);
            EXPECT_EQ(captured.messages(),
                      std::vector<CapturedMessage>{error(QStringLiteral("The %1 value should not contain a line break!")
                                                             .arg(QLatin1String(c.key)))});
            // Refusal comes before the file is opened: no configuration exists at all, not even
            // its head.
            EXPECT_FALSE(QFileInfo::exists(configuration()));
            EXPECT_TRUE(runs().empty());
        }
    }
    // The device name counts only where it names the certificate.
    Fields f = fields;
    f.mcuName = QStringLiteral("DEV\nICE");
    // With a certificate path set, the device name is not written, so its line break passes.
    EXPECT_TRUE(generateYml(f));
    f.certificatePath.clear();
    captured.clear();
    // Once the path is empty the device name becomes the name line, and it is refused under the
    // key "name".
    EXPECT_FALSE(generateYml(f));
    EXPECT_EQ(captured.messages(),
              std::vector<CapturedMessage>{error(QStringLiteral("The name value should not contain a line break!"))});
}

TEST_F(CertifGeneration, StateOutsideItsRangeIsRefused)
{
    // -1 and 100 lie just outside 0 to 99, and 1000 is far outside; each is refused before the
    // configuration exists.
    for (int state : {-1, 100, 1000}) {
        captured.clear();
        Fields f = fields;
        f.implementationState = state;
        generate(f);
        EXPECT_EQ(captured.messages(),
                  std::vector<CapturedMessage>{error(
                      QStringLiteral("The IMPLEMENTATION_DEFINED state %1 is out of range (0 to 99)!").arg(state))});
        EXPECT_FALSE(QFileInfo::exists(configuration()));
        EXPECT_TRUE(runs().empty());
    }
}

TEST_F(CertifGeneration, EarlierConfigurationIsReplaced)
{
    QDir().mkpath(QFileInfo(configuration()).absolutePath());
    // The earlier file is longer and contains "old", so any tail of it left behind after the new
    // text would show.
    writeFile(configuration(), "name: old\nextra: line\nmore\nand more\nlines than before\n\n\n\n\n\n\n\n");
    ASSERT_TRUE(generateYml(fields));
    EXPECT_TRUE(readFile(configuration()).startsWith(head(base())));
    EXPECT_FALSE(readFile(configuration()).contains("old"));
}

TEST_F(CertifGeneration, ConfigurationThatCannotBeWrittenStopsBeforeTheTool)
{
    // A folder in the configuration's place makes the write fail; the run reports it as a missing
    // yml file and never starts the tool.
    ASSERT_TRUE(QDir().mkpath(configuration()));
    generate();
    EXPECT_EQ(captured.messages(),
              std::vector<CapturedMessage>{error(QStringLiteral("yml file \" %1 \" is missing!").arg(configuration()))});
    EXPECT_TRUE(runs().empty());
}

// --- tool runs ----------------------------------------------------------------

TEST_F(CertifGeneration, RootCertificateIsSignedAndEncoded)
{
    // A ROOT certificate takes no parent, so this file, which does not exist, is never read.
    fields.chainInput = work.filePath(QStringLiteral("never-read.b64"));
    EXPECT_TRUE(generate());
    EXPECT_EQ(captured.messages(),
              std::vector<CapturedMessage>{detail(QStringLiteral("Root certificate is successfully generated"))});
    const QByteArray certificate = readFile(base() + QStringLiteral(".cert"));
    // The tool makes 220-byte certificates here; the chaining test sets PSA_ADAC_STANDIN_CERT_SIZE
    // to get 200-byte ones.
    EXPECT_EQ(certificate.size(), 220);
    // The encoded file is exactly the Base64 of the binary certificate, without line breaks.
    EXPECT_EQ(readFile(base() + QStringLiteral(".b64")), certificate.toBase64());
    EXPECT_FALSE(QFileInfo::exists(base() + QStringLiteral("_chain.b64")));
    const std::vector<RecordedRun> recorded = runs();
    ASSERT_EQ(recorded.size(), 2u);
    // The tool reads a private copy of the configuration.
    ASSERT_EQ(recorded[0].args.size(), 2);
    EXPECT_EQ((QStringList{recorded[0].args[0], standsFor(recorded[0].args[1])}),
              (QStringList{QStringLiteral("sign"), configuration()}));
    // The tool writes private files beside the certificate's, which take
    // their places once the run succeeded; none is left.
    ASSERT_EQ(recorded[1].args.size(), 4);
    // The chain run writes into a file other than the final ".b64"; `standsFor` maps it back to
    // the path the certificate will have.
    EXPECT_NE(recorded[1].args[2], base() + QStringLiteral(".b64"));
    EXPECT_EQ((QStringList{recorded[1].args[0], recorded[1].args[1], standsFor(recorded[1].args[2]),
                           standsFor(recorded[1].args[3])}),
              (QStringList{QStringLiteral("chain"), QStringLiteral("-o"), base() + QStringLiteral(".b64"),
                           base() + QStringLiteral(".cert")}));
    EXPECT_EQ(hiddenEntries(work.path()), QStringList());
    // Each run records its standard input as "closed", so neither run was given anything to read
    // there.
    for (const RecordedRun& run : recorded)
        EXPECT_EQ(run.input, QStringLiteral("closed"));
}

// The configuration left in the per-user folder names the certificate's
// own files, the ones that are there after the run; the tool read a private
// copy that differs in its name line alone and named the private file it
// wrote into (what keeps the earlier certificate safe), and the copy is
// gone with the run.
TEST_F(CertifGeneration, ConfigurationLeftNamesTheCertificatesOwnFiles)
{
    // Written once for both roles; ROOT ignores it and LEAF is chained behind these 30 bytes.
    writeFile(fields.chainInput, pattern(30, 1).toBase64());
    for (const char* role : {"ROOT", "LEAF"}) {
        SCOPED_TRACE(role);
        writeFile(record(), "");
        fields.role = QString::fromLatin1(role);
        ASSERT_TRUE(generate());
        const std::vector<RecordedRun> recorded = runs();
        ASSERT_EQ(recorded.size(), 2u);
        ASSERT_EQ(recorded[0].args.size(), 2);
        // The path given to the sign run is a copy that differs from the per-user configuration
        // and no longer exists once the run is over.
        const QString given = recorded[0].args[1];
        EXPECT_NE(given, configuration());
        EXPECT_EQ(standsFor(given), configuration());
        EXPECT_FALSE(QFileInfo::exists(given));
        const QString written = recorded[0].configuration.value(QStringLiteral("name")).toString();
        EXPECT_NE(written, base());
        EXPECT_EQ(standsFor(written), base());

        const QByteArray left = readFile(configuration());
        EXPECT_TRUE(left.startsWith(head(base()))) << left.constData();
        // From the end of the name line on, the file left behind matches the copy the tool read;
        // only the role line differs between the cases, 1 for ROOT and 3 for LEAF.
        EXPECT_EQ(left.mid(left.indexOf('\n')),
                  QByteArray("\nissuer-key: \"" + fields.issuerKey.toUtf8() + "\"\nsubject-key: \""
                             + fields.subjectKey.toUtf8() + "\"\nrole: " + (fields.role == QLatin1String("ROOT") ? "1" : "3")
                             + "\nusage: 1\nlifecycle: 0x3005\noem_constraint: 0x0\nsoc_class: 0x00000482\n"
                               "soc_id: 00000000\npermissions_mask: 0x00000000_00000000_00000000_0000ffff\n"));
        // What the configuration names is the certificate made.
        EXPECT_EQ(readFile(base() + QStringLiteral(".cert")).size(), 220);
        EXPECT_EQ(hiddenEntries(QFileInfo(configuration()).absolutePath()), QStringList());
        EXPECT_EQ(hiddenEntries(work.path()), QStringList());
    }
}

TEST_F(CertifGeneration, IntermediateAndLeafAreChainedBehindTheirParent)
{
    ScopedEnv size("PSA_ADAC_STANDIN_CERT_SIZE", "200");
    // 300 bytes encode to 400 Base64 characters, long enough to wrap once at 76.
    const QByteArray parent = pattern(300, 3);
    for (const char* role : {"INTERMEDIATE", "LEAF"}) {
        SCOPED_TRACE(role);
        captured.clear();
        // The parent file may wrap its text.
        QByteArray parentText = parent.toBase64();
        // The CRLF after the 76th character and the final LF must be ignored when the parent is
        // decoded.
        parentText.insert(76, "\r\n");
        writeFile(fields.chainInput, parentText + "\n");
        // The older chain is longer than the new one, so any of it left behind after the new text
        // would show in the comparison.
        writeFile(base() + QStringLiteral("_chain.b64"), "an older chain that is longer than the new one" + QByteArray(900, 'A'));
        Fields f = fields;
        f.role = QString::fromLatin1(role);
        EXPECT_TRUE(generate(f));
        EXPECT_EQ(captured.messages(),
                  std::vector<CapturedMessage>{detail(QStringLiteral(" %1 certificate was successfully chained").arg(role))});
        const QByteArray certificate = readFile(base() + QStringLiteral(".cert"));
        ASSERT_EQ(certificate.size(), 200);
        const QByteArray chain = readFile(base() + QStringLiteral("_chain.b64"));
        // The chain is the parent's bytes followed by the certificate's, encoded again as one
        // piece: 300 + 200 = 500 bytes.
        EXPECT_EQ(chain, (parent + certificate).toBase64());
        EXPECT_EQ(QByteArray::fromBase64(chain).size(), 500);
        EXPECT_FALSE(chain.contains('\n'));
    }
}

struct RunFailureCase {
    const char* name;
    const char* role;
    const char* signKnob;
    const char* chainKnob;
    int runs;            // tool runs made
    const char* message; // its first words; %B stands for the base name
    const char* lone;    // the file named when it is the one earlier file ("cert" or "b64"), or null
};

void PrintTo(const RunFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class CertifRunFailures : public CertifGeneration, public ::testing::WithParamInterface<RunFailureCase> {};

// Each failure of the tool's runs ends with what became of the
// certificate's earlier files (the tool wrote into private files): kept,
// all of them, the one earlier file, or none there and nothing written;
// the earlier files keep their bytes.
TEST_P(CertifRunFailures, StopWithOneMessageSayingWhatBecameOfTheEarlierFiles)
{
    const RunFailureCase& c = GetParam();
    ScopedEnv sign("PSA_ADAC_STANDIN_SIGN", c.signKnob);
    ScopedEnv chain("PSA_ADAC_STANDIN_CHAIN", c.chainKnob);
    writeFile(fields.chainInput, pattern(30, 1).toBase64());
    fields.role = QString::fromLatin1(c.role);
    // Only INTERMEDIATE and LEAF produce the third file, "_chain.b64".
    const bool chained = fields.role != QLatin1String("ROOT");
    QStringList all{base() + QStringLiteral(".cert"), base() + QStringLiteral(".b64")};
    if (chained)
        all << base() + QStringLiteral("_chain.b64");
    // The file the failure names is kept in so many words; another lone
    // earlier file is named.
    const QString named = c.lone ? base() + QLatin1Char('.') + QLatin1String(c.lone) : QString();
    // The first of the files that the failure does not name: for "cert" that is the ".b64" file,
    // for "b64" the ".cert" file, and with no named file the ".b64" file.
    const QString other = named.isEmpty() || named == all[0] ? all[1] : all[0];
    const struct {
        const char* name;
        QStringList earlier;
        QString ending;
    } states[] = {
        {"no earlier file", {}, QStringLiteral("; nothing was written")},
        {"every earlier file", all, QStringLiteral("; the earlier files are kept")},
        {"the named file alone", named.isEmpty() ? QStringList{all[0]} : QStringList{named},
         named.isEmpty() ? QStringLiteral("; the earlier file %1 is kept").arg(all[0])
                         : QStringLiteral("; the earlier file is kept")},
        {"another file alone", {other}, QStringLiteral("; the earlier file %1 is kept").arg(other)},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        captured.clear();
        // Every state starts from nothing: no record of runs and none of the certificate's files.
        QFile::remove(record());
        for (const QString& file : all)
            QFile::remove(file);
        int seed = 10;
        // Each earlier file gets its own content from its seed, so a mix-up between them would
        // show.
        for (const QString& file : state.earlier)
            writeFile(file, "earlier " + pattern(40, seed++));
        EXPECT_FALSE(generate());
        QString message = QString::fromUtf8(c.message) + state.ending;
        message.replace(QStringLiteral("%B"), base());
        EXPECT_EQ(captured.messages(), std::vector<CapturedMessage>{error(message)});
        // Failures of the sign run stop after one run; failures of the chain run stop after both.
        EXPECT_EQ(runs().size(), static_cast<std::size_t>(c.runs));
        seed = 10;
        // Files that existed keep their exact bytes, and files that did not exist are still
        // absent.
        for (const QString& file : all) {
            if (state.earlier.contains(file))
                EXPECT_EQ(readFile(file), "earlier " + pattern(40, seed++)) << file.toStdString();
            else
                EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
        }
        // The configuration left names the certificate's own files, and the
        // tool's private copy went with the run.
        EXPECT_TRUE(readFile(configuration()).startsWith(head(base())));
        EXPECT_EQ(hiddenEntries(QFileInfo(configuration()).absolutePath()), QStringList());
        EXPECT_EQ(hiddenEntries(work.path()), QStringList());
    }
}

// The tool's words lose their closing line break: the last line ends with
// the words on the earlier files.
INSTANTIATE_TEST_SUITE_P(
    Tool, CertifRunFailures,
    ::testing::Values(
        RunFailureCase{"sign_refused", "ROOT", "refuse", "", 1,
                       "Fail sign! Invalid input parameter\nInvalid configuration: refused by request", nullptr},
        RunFailureCase{"sign_line_without_certificate", "ROOT", "no-file", "", 1, "%B.cert is empty !", "cert"},
        RunFailureCase{"sign_line_with_empty_certificate", "LEAF", "empty-file", "", 1, "%B.cert is empty !",
                       "cert"},
        RunFailureCase{"chain_error", "ROOT", "", "error", 2, "Fail chain\nerror: chain refused by request",
                       nullptr},
        RunFailureCase{"chain_error_leaf", "LEAF", "", "error", 2, "Fail chain\nerror: chain refused by request",
                       nullptr},
        RunFailureCase{"chain_without_file", "ROOT", "", "no-file", 2, "%B.b64 is empty !", "b64"},
        RunFailureCase{"chain_with_empty_file", "INTERMEDIATE", "", "empty-file", 2, "%B.b64 is empty !", "b64"}),
    caseName<RunFailureCase>);

TEST_F(CertifGeneration, CapitalisedErrorInChainOutputIsNoFailure)
{
    // Only the lowercase "error" of the chain_error case counts as a failure; the same word
    // capitalised leaves the run a success.
    ScopedEnv chain("PSA_ADAC_STANDIN_CHAIN", "Error");
    generate();
    EXPECT_EQ(captured.messages(),
              std::vector<CapturedMessage>{detail(QStringLiteral("Root certificate is successfully generated"))});
}

TEST_F(CertifGeneration, MissingKeyFileFailsTheSignRunWithItsOutput)
{
    // The key is missing only at the tool, so the sign run's own output is the message, and with
    // no earlier files the ending is that nothing was written.
    fields.subjectKey = work.filePath(QStringLiteral("absent.pem"));
    generate();
    EXPECT_EQ(captured.messages(),
              std::vector<CapturedMessage>{error(QStringLiteral("Fail sign! Invalid input parameter\nCannot load "
                                                                "subject-key %1; nothing was written")
                                                     .arg(fields.subjectKey))});
}

TEST_F(CertifGeneration, ParentProblemsStopTheChain)
{
    struct Case {
        const char* name;
        const char* parent; // null: no parent file
        bool chainIsFolder;
        QString message;
    };
    const QString chainFile = base() + QStringLiteral("_chain.b64");
    // A missing parent file and an empty one are reported alike; text that is not Base64 names the
    // parent file; a folder in the chain file's place gives the system's reason for EISDIR.
    const Case cases[] = {
        {"missing parent", nullptr, false, QStringLiteral("Root certificate is empty !; nothing was written")},
        {"empty parent", "", false, QStringLiteral("Root certificate is empty !; nothing was written")},
        {"parent not Base64", "-----BEGIN CERTIFICATE-----", false,
         QStringLiteral("%1 is not a valid Base64 file !; nothing was written").arg(fields.chainInput)},
        {"chain file is a folder", "AAAA", true,
         QStringLiteral("Failed to chain certificate\n%1: %2; nothing was written")
             .arg(chainFile, UserLocale::reason(EISDIR))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        QFile::remove(fields.chainInput);
        if (c.parent)
            writeFile(fields.chainInput, c.parent);
        // The folder stays for the cases after it; it is the last case, so the earlier cases are
        // not affected.
        if (c.chainIsFolder) {
            ASSERT_TRUE(QDir().mkpath(chainFile));
        }
        Fields f = fields;
        f.role = QStringLiteral("INTERMEDIATE");
        EXPECT_FALSE(generate(f));
        EXPECT_EQ(captured.messages(), std::vector<CapturedMessage>{error(c.message)});
        // In no case does a chain file appear; in the last one the folder remains, which `isFile`
        // does not count.
        EXPECT_FALSE(QFileInfo(chainFile).isFile());
    }
}

// A tool that is missing or cannot be started makes no certificate: the
// words end with what became of the earlier certificate files.
TEST_F(CertifGeneration, MissingOrUnstartableToolStopsBeforeAnyRun)
{
    const QString tool = PrepGenCertifDA::toolPath();
    EXPECT_TRUE(tool.endsWith(QStringLiteral("/Utilities/Windows/PSA_ADAC.exe")));
    const QString cert = base() + QStringLiteral(".cert");
    const QString encoded = base() + QStringLiteral(".b64");
    // The no-earlier-file pass runs first, so the files written for the second pass cannot leak
    // into the first.
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "earlier files" : "no earlier file");
        captured.clear();
        if (earlier) {
            writeFile(cert, "earlier certificate");
            writeFile(encoded, "earlier encoded certificate");
        }
        const QString ending =
            earlier ? QStringLiteral("; the earlier files are kept") : QStringLiteral("; nothing was written");
        {
            // The tool is removed only for the scope of these braces and is back for the
            // not-executable check that follows.
            InstalledFileChange aside(tool, InstalledFileChange::Remove);
            generate();
        }
        EXPECT_EQ(captured.messages(),
                  std::vector<CapturedMessage>{error(
                      QStringLiteral("PSA ADAC tool \" %1 \" is missing! Please check your Quillon installation "
                                     "folder.")
                          .arg(tool)
                      + ending)});
        // The configuration is written before the tool is looked for, so it is there even though
        // no run happened.
        EXPECT_TRUE(QFileInfo(configuration()).isFile());
        captured.clear();
        {
            // A tool that is present but cannot be started gives a shorter message without its
            // path, ending with the same words on the earlier files.
            InstalledFileChange notExecutable(tool, InstalledFileChange::NotExecutable);
            generate();
        }
        EXPECT_EQ(captured.messages(),
                  std::vector<CapturedMessage>{error(QStringLiteral("Fail certificate Generation") + ending)});
        EXPECT_TRUE(runs().empty());
        if (earlier) {
            EXPECT_EQ(readFile(cert), "earlier certificate");
            EXPECT_EQ(readFile(encoded), "earlier encoded certificate");
        } else {
            EXPECT_FALSE(QFileInfo::exists(cert));
            EXPECT_FALSE(QFileInfo::exists(encoded));
        }
        EXPECT_EQ(hiddenEntries(work.path()), QStringList());
    }
}

TEST_F(CertifGeneration, RunWithoutConfigurationIsRefused)
{
    // Called directly, without the configuration step, the run checks for the file and refuses
    // before any tool run.
    EXPECT_FALSE(generator.generatecertifDA(fields.certificatePath, fields.mcuName, fields.role, fields.chainInput));
    EXPECT_EQ(captured.messages(),
              std::vector<CapturedMessage>{error(QStringLiteral("yml file \" %1 \" is missing!").arg(configuration()))});
    EXPECT_TRUE(runs().empty());
}

TEST_F(CertifGeneration, EmptyCertificatePathTakesTheDeviceName)
{
    ASSERT_TRUE(generateYml(fields));
    // An empty path is filled from the device name, which here is the base path, and is handed
    // back through `path`.
    QString path;
    QString mcuName = base();
    EXPECT_TRUE(generator.generatecertifDA(path, mcuName, fields.role, fields.chainInput));
    EXPECT_EQ(path, base());
    EXPECT_EQ(captured.messages(),
              std::vector<CapturedMessage>{detail(QStringLiteral("Root certificate is successfully generated"))});
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[1].args.at(2), base() + QStringLiteral(".b64"));
}

TEST_F(CertifGeneration, PathsReachTheToolUnchanged)
{
    // The folder name holds shell syntax: a separator, command substitution and quotes.
    const QString folder = work.filePath(QStringLiteral("a b;$(touch pwned)&|'\""));
    ASSERT_TRUE(QDir().mkpath(folder));
    fields.certificatePath = folder + QStringLiteral("/c*rt `id`.b64");
    generate();
    const QString b = folder + QStringLiteral("/c*rt `id`");
    EXPECT_EQ(captured.messages(),
              std::vector<CapturedMessage>{detail(QStringLiteral("Root certificate is successfully generated"))});
    ASSERT_EQ(runs().size(), 2u);
    const QStringList args = runs()[1].args;
    ASSERT_EQ(args.size(), 4);
    EXPECT_EQ((QStringList{args[0], args[1], standsFor(args[2]), standsFor(args[3])}),
              (QStringList{QStringLiteral("chain"), QStringLiteral("-o"), b + QStringLiteral(".b64"),
                           b + QStringLiteral(".cert")}));
    EXPECT_TRUE(QFileInfo(b + QStringLiteral(".b64")).isFile());
    // No "pwned" file appears in the current folder or in the work folder, so the names reached
    // the tool as plain arguments and no shell ran them.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("pwned"))));
}

} // namespace

// --- files the run would write over one it reads ------------------------------

// No file the run writes (the configuration, the tool's certificate files,
// the chain) may be a key or the parent certificate it reads, however the
// two paths spell it; the run is refused before anything is written, and
// every input keeps its bytes.
TEST_F(CertifGeneration, OutputNamingAnInputIsRefusedBeforeAnythingIsWritten)
{
    const QString parent = work.filePath(QStringLiteral("parent.b64"));
    writeFile(parent, "parent certificate");
    // Used to spell the certificate path through "..", so it must exist for that path to resolve.
    const QString sub = work.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(sub));
    const struct {
        const char* name;
        QString role;
        QString certificatePath;
        QString Fields::*input;
        QString inputPath;
        QString message; // the roles and paths of the refusal
    } cases[] = {
        {"issuer key as the certificate", QStringLiteral("ROOT"), base() + QStringLiteral(".b64"), &Fields::issuerKey,
         base() + QStringLiteral(".cert"),
         QStringLiteral("The certificate file %1.cert names the same file as the issuer private key file %1.cert")
             .arg(base())},
        {"subject key as the encoded certificate through ..", QStringLiteral("ROOT"),
         sub + QStringLiteral("/../cert.b64"), &Fields::subjectKey, base() + QStringLiteral(".b64"),
         QStringLiteral("The encoded certificate file %1/../cert.b64 names the same file as the subject public key "
                        "file %2.b64")
             .arg(sub, base())},
        {"parent certificate as the own encoded one", QStringLiteral("LEAF"), parent, &Fields::chainInput, parent,
         QStringLiteral("The encoded certificate file %1 names the same file as the input certificate for chaining %1")
             .arg(parent)},
        {"parent certificate as the chain", QStringLiteral("INTERMEDIATE"), base() + QStringLiteral(".b64"),
         &Fields::chainInput, base() + QStringLiteral("_chain.b64"),
         QStringLiteral("The chained certificate file %1_chain.b64 names the same file as the input certificate for "
                        "chaining %1_chain.b64")
             .arg(base())},
        {"issuer key as the configuration", QStringLiteral("ROOT"), base() + QStringLiteral(".b64"),
         &Fields::issuerKey, configuration(),
         QStringLiteral("The configuration file %1 names the same file as the issuer private key file %1")
             .arg(configuration())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fields f = fields;
        f.role = c.role;
        f.certificatePath = c.certificatePath;
        f.*(c.input) = c.inputPath;
        // Only the configuration case needs this, since its folder under the scratch home does not
        // exist yet.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(c.inputPath).absolutePath()));
        writeFile(c.inputPath, "input bytes");
        captured.clear();
        EXPECT_FALSE(generate(f));
        EXPECT_EQ(captured.messages(),
                  std::vector<CapturedMessage>{error(QStringLiteral("Failed to Generate certificate\n") + c.message
                                                     + QStringLiteral("; nothing was written"))});
        EXPECT_EQ(readFile(c.inputPath), "input bytes");
        EXPECT_TRUE(runs().empty());
        // The input is removed so that the next case, above all the configuration one, starts
        // without it.
        QFile::remove(c.inputPath);
    }
    // The configuration case removed its input file, so nothing remains there; this shows no case
    // wrote the configuration before refusing.
    EXPECT_FALSE(QFileInfo::exists(configuration()));
}

