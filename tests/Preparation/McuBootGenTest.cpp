// MCUboot image generation against the imgtool stand-in: the argument list
// in both modes, values taken through links, every result code, the command
// log and the save-back into the template.
#include "ImgtoolRecord.h"
#include "OtherUser.h"
#include "TemplateFixture.h"
#include "UserLocale.h"

#include "AtomicFileSet.h"

#include <QDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// A line editor of the Image Gen page as the test sets it.
class FakeEditor : public McuBootEditor {
public:
    // The text arrives as a UTF-8 C string and is kept as a QString; enabled defaults to true, so
    // only a row built with false, like "off" in ModeZeroReadsThePageEditors, counts as switched
    // off even though it still holds text.
    FakeEditor(const char* text, bool enabled = true) : text_(QString::fromUtf8(text)), enabled_(enabled) {}
    QString text() const override { return text_; }
    bool isEnabled() const override { return enabled_; }

private:
    QString text_;
    bool enabled_;
};

// SetUp reads saved and wasSet in exactly this order, so TearDown can restore kKnobs[i] from entry
// i. USER, USERNAME and HOME are here as well: changing HOME moves the command log, and the tests
// change USER on purpose.
const char* const kKnobs[] = {"IMGTOOL_STANDIN_RECORD", "IMGTOOL_STANDIN_PRINT",  "IMGTOOL_STANDIN_STDERR",
                              "IMGTOOL_STANDIN_EXIT",   "IMGTOOL_STANDIN_CRASH",  "IMGTOOL_STANDIN_PROMPT",
                              "IMGTOOL_STANDIN_IMAGE",  "IMGTOOL_STANDIN_SILENT", "USER",
                              "USERNAME",               "HOME"};

// Each test gets its own template folder (the base fixture's dir) as the working folder, and a
// separate temporary home where the command log is written. A run's arguments are read back from
// runs.jsonl in the template folder.
class McuBootGen : public TemplateTest {
protected:
    // Every knob is recorded before anything is changed, so TearDown can bring back the outer
    // environment even if an ASSERT below ends SetUp early.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(home.isValid());
        folder = dir.path();
        // The old working folder is kept so TearDown can return to it. Otherwise the next test
        // would start inside a temporary folder that has already been removed.
        previousFolder = QDir::currentPath();
        // Nothing of a run lies below the working folder.
        QDir::setCurrent(folder);
        // Both whether each variable was set and its value are recorded. Restoring an unset
        // variable as an empty one would leave it set, and a knob that is set to empty, like
        // IMGTOOL_STANDIN_IMAGE, changes what imgtool does.
        for (const char* name : kKnobs) {
            saved.push_back(qgetenv(name));
            wasSet.push_back(qEnvironmentVariableIsSet(name));
        }
        // imgtool appends one record per run to this file; runs() reads it back. The tests delete
        // it between cases so each case counts only its own runs.
        qputenv("IMGTOOL_STANDIN_RECORD", (folder + QStringLiteral("/runs.jsonl")).toUtf8());
        // By default the stand-in writes a made-up image without doing the
        // work and ends silently.
        qputenv("IMGTOOL_STANDIN_IMAGE", "made-up image");
        qunsetenv("IMGTOOL_STANDIN_PRINT");
        qunsetenv("IMGTOOL_STANDIN_SILENT");
        qunsetenv("IMGTOOL_STANDIN_STDERR");
        qunsetenv("IMGTOOL_STANDIN_EXIT");
        qunsetenv("IMGTOOL_STANDIN_CRASH");
        qunsetenv("IMGTOOL_STANDIN_PROMPT");
        // A fixed user name. CommandLog later changes it to "other" to show that the log path does
        // not depend on it.
        qputenv("USER", "tester");
        // The command log goes below the home folder.
        qputenv("HOME", QFile::encodeName(home.path()));
    }

    // A variable that was set gets its old bytes back; one that was not set is removed instead of
    // being left set to an empty value.
    void TearDown() override
    {
        for (std::size_t i = 0; i < saved.size(); ++i) {
            if (wasSet[i])
                qputenv(kKnobs[i], saved[i]);
            else
                qunsetenv(kKnobs[i]);
        }
        QDir::setCurrent(previousFolder);
    }

    // Parses the template around `params` (between a GlobalParam with the
    // command "sign" and an Output "out.bin") into `key`.
    void load(Ulkey& key, const QByteArray& params, const QByteArray& global = "<Command>sign</Command>",
              const QByteArray& output = "<Output><Name>Out</Name><Default>out.bin</Default></Output>\n")
    {
        // An empty `global` still gives an empty GlobalParam element and so a command line without
        // "sign". Passing `output` as something other than an Output element leaves the template
        // with no output at all. OutputAndGlobalCommand uses both.
        templatePath = write(mcubootTemplate("<GlobalParam>" + global + "</GlobalParam>\n" + params + output));
        ASSERT_TRUE(key.parseTemplateXML(templatePath));
        // Generation saves back to this path and, in mode 1, works out the template folder from
        // it, so it has to name the file that was just parsed.
        key.mcuBootTemplatePath = templatePath;
    }

    // The tests expect these return codes: 0 for success, 1 for a missing Default or a refused
    // file, 7 when the output folder is missing or imgtool cannot be started, 8 when imgtool
    // fails, 9 when a link fails. There are also named codes such as McuBootInputNotRegular.
    int generate(Ulkey& key, std::uint32_t mode)
    {
        key.mode = mode;
        // Mode 0 is the Image Gen page, where the page supplies the template folder. Mode 1 leaves
        // templateFolder to generation, which works it out from mcuBootTemplatePath, as
        // TemplatePathWithoutFolderAndWithBackslashes checks.
        if (mode == 0)
            key.templateFolder = folder;
        return key.generateMCUbootGen(&key);
    }

    // Each element holds one imgtool run's arguments, in the order the runs were recorded.
    std::vector<QStringList> runs() const { return imgtoolRunsByImage(folder + QStringLiteral("/runs.jsonl")); }

    // The one run's arguments; empty when imgtool did not run once.
    QStringList arguments() const
    {
        // If there were no runs or more than one, the result is a one-element marker. For example,
        // two runs give {"<runs: 2>"}, so a failed comparison shows the count instead of one run's
        // arguments.
        const std::vector<QStringList> all = runs();
        return all.size() == 1 ? all.front() : QStringList{QStringLiteral("<runs: %1>").arg(all.size())};
    }

    // `text` with every "@" replaced by the template folder.
    QString at(const char* text) const { return QString::fromUtf8(text).replace(QLatin1Char('@'), folder); }

    QStringList expected(std::initializer_list<const char*> list) const
    {
        QStringList out;
        for (const char* text : list)
            out << at(text);
        return out;
    }

    // Ulkey::imgtoolCommandLogPath() is expected to return logPath() under the HOME set in SetUp;
    // CommandLog checks this before anything runs.
    QString logFolder() const { return home.path() + QStringLiteral("/Norvane/Flintmark"); }
    QString logPath() const { return logFolder() + QStringLiteral("/imgtool-command.log"); }

    // Kept apart from the template folder, so a check that the template folder has no hidden files
    // or extra entries is not affected by the log.
    QTemporaryDir home;
    QString folder;
    QString previousFolder;
    QString templatePath;
    // saved and wasSet run in parallel with kKnobs, one entry per name.
    std::vector<QByteArray> saved;
    std::vector<bool> wasSet;
};

// `what` labels a failing case; `params` holds the Param elements placed between the GlobalParam
// and the Output; `arguments` may use "@" for the template folder.
struct ArgumentCase {
    const char* what;
    const char* params;
    std::initializer_list<const char*> arguments; // between "sign" and the output
};

// The table covers these rules. Value wins over Default. Enable 0 drops the item unless it is
// Hidden, and a missing Enable counts as on. An item with no Command becomes a positional
// argument. File paths are joined to the template folder unless they start with "/" or a drive
// letter. Dependency values are wrapped in parentheses. A hidden dependency ignores its Value and
// uses its Default. A hidden item with an empty Default gives its command alone.
TEST_F(McuBootGen, CommandLineArgumentsFromTheTemplate)
{
    const ArgumentCase cases[] = {
        {"enabled value", "<Param><Name>V</Name><Command>-v</Command><Enable>1</Enable><Default>1.0.0</Default></Param>",
         {"-v", "1.0.0"}},
        {"Value before Default", "<Param><Name>V</Name><Command>-v</Command><Value>2.0.0</Value><Default>1.0.0</Default></Param>",
         {"-v", "2.0.0"}},
        {"switched off", "<Param><Name>V</Name><Command>-v</Command><Enable>0</Enable><Default>1</Default></Param>", {}},
        {"no Enable counts as on", "<Param><Name>V</Name><Command>-v</Command><Default>1</Default></Param>", {"-v", "1"}},
        {"positional", "<Param><Name>In</Name><Enable>1</Enable><Default>in.bin</Default></Param>", {"in.bin"}},
        {"relative file", "<Param><Name>K</Name><Type>File</Type><Command>-k</Command><Default>keys/k.pem</Default></Param>",
         {"-k", "@/keys/k.pem"}},
        {"file value", "<Param><Name>K</Name><Type>File</Type><Command>-k</Command><Value>./v.pem</Value><Default>k.pem</Default></Param>",
         {"-k", "@/./v.pem"}},
        {"absolute file", "<Param><Name>K</Name><Type>File</Type><Command>-k</Command><Default>/abs/k.pem</Default></Param>",
         {"-k", "/abs/k.pem"}},
        {"drive file", "<Param><Name>K</Name><Type>File</Type><Default>C:/k.pem</Default></Param>", {"C:/k.pem"}},
        {"dependency", "<Param><Name>D</Name><Type>Dependency</Type><Command>-d</Command><Default>1,1.0.0</Default></Param>",
         {"-d", "(1,1.0.0)"}},
        {"dependency value", "<Param><Name>D</Name><Type>Dependency</Type><Command>-d</Command><Value>0,2.0.0</Value><Default>1,1.0.0</Default></Param>",
         {"-d", "(0,2.0.0)"}},
        {"hidden and switched off", "<Param><Name>H</Name><Command>-H</Command><Enable>0</Enable><Hidden>1</Hidden><Default>0x400</Default></Param>",
         {"-H", "0x400"}},
        {"hidden flag without value", "<Param><Name>H</Name><Command>--pad-header</Command><Hidden>1</Hidden><Default></Default></Param>",
         {"--pad-header"}},
        {"hidden dependency", "<Param><Name>D</Name><Type>Dependency</Type><Command>-d</Command><Hidden>1</Hidden><Value>9,9</Value><Default>1,1.0.0</Default></Param>",
         {"-d", "(1,1.0.0)"}},
        {"hidden file", "<Param><Name>K</Name><Type>File</Type><Command>-k</Command><Hidden>1</Hidden><Default>k.pem</Default></Param>",
         {"-k", "@/k.pem"}},
        {"hidden value", "<Param><Name>S</Name><Command>-S</Command><Hidden>1</Hidden><Value>5</Value><Default>4</Default></Param>",
         {"-S", "5"}},
        {"order kept", "<Param><Name>A</Name><Command>-a</Command><Default>1</Default></Param>"
                       "<Param><Name>B</Name><Command>-b</Command><Hidden>1</Hidden><Default>2</Default></Param>"
                       "<Param><Name>C</Name><Default>3</Default></Param>",
         {"-a", "1", "-b", "2", "3"}},
    };
    for (const ArgumentCase& c : cases) {
        // The record is removed before each case so arguments() sees only this case's single run.
        QFile::remove(folder + QStringLiteral("/runs.jsonl"));
        // Each case gets a new key, so no value or save-back from an earlier case can feed into
        // its command line.
        Ulkey key;
        load(key, c.params);
        EXPECT_EQ(generate(key, 1), 0) << c.what;
        QStringList wanted{QStringLiteral("sign")};
        // Every case ends with the Default output "out.bin" joined to the template folder.
        wanted << expected(c.arguments) << at("@/out.bin");
        EXPECT_EQ(arguments(), wanted) << c.what;
    }
}

TEST_F(McuBootGen, OutputAndGlobalCommand)
{
    {
        // An absolute output is taken as it stands.
        const QString elsewhere = folder + QStringLiteral("/elsewhere");
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        Ulkey key;
        // With an empty GlobalParam, "sign" is missing too, so the absolute output path is the
        // only argument.
        load(key, "", "",
             "<Output><Name>Out</Name><Value>" + elsewhere.toUtf8() + "/o.bin</Value><Default>out.bin</Default></Output>");
        EXPECT_EQ(generate(key, 1), 0);
        EXPECT_EQ(arguments(), QStringList{elsewhere + QStringLiteral("/o.bin")});
    }
    QFile::remove(folder + QStringLiteral("/runs.jsonl"));
    {
        // imgtool writes beside the output: without its folder nothing runs.
        Ulkey key;
        // The output's folder /absent does not exist. Generation stops with code 7 and never
        // starts imgtool, as the empty record shows.
        load(key, "", "", "<Output><Name>Out</Name><Value>/absent/o.bin</Value><Default>out.bin</Default></Output>");
        EXPECT_EQ(generate(key, 1), 7);
        EXPECT_TRUE(runs().empty());
    }
    QFile::remove(folder + QStringLiteral("/runs.jsonl"));
    {
        // Items after the output take no part; a template without an output
        // gives no output argument.
        Ulkey key;
        // The third argument replaces the Output element with a Param, so the template ends on
        // "Late" and has no output. "x" is taken as a positional argument and no output path
        // follows it.
        load(key, "", "<Command>sign</Command>", "<Param><Name>Late</Name><Default>x</Default></Param>");
        EXPECT_EQ(generate(key, 1), 0);
        EXPECT_EQ(arguments(), (QStringList{"sign", "x"}));
    }
}

TEST_F(McuBootGen, TemplatePathWithoutFolderAndWithBackslashes)
{
    Ulkey key;
    load(key, "<Param><Name>K</Name><Type>File</Type><Default>a.bin</Default></Param>");
    // Kept so the end of the test can show that generation, which works with relative names,
    // leaves the working folder where it was.
    const QString current = QDir::currentPath();
    // A bare file name lies in the working folder (the test runs in the
    // template's folder), and so do the paths relative to it.
    key.mcuBootTemplatePath = QStringLiteral("t.xml");
    EXPECT_EQ(generate(key, 1), 0);
    EXPECT_EQ(arguments(), expected({"sign", "@/a.bin", "@/out.bin"}));
    EXPECT_EQ(key.templateFolder, folder);
    EXPECT_EQ(key.normalizedTemplatePath, QStringLiteral("t.xml"));
    // The save-back reached the file through the bare name: the output's Value is now written into
    // the template.
    EXPECT_TRUE(readAll(templatePath).contains("<Value>out.bin</Value>"));

    QFile::remove(folder + QStringLiteral("/runs.jsonl"));
    // The same path written with backslashes is expected to be turned back into templatePath with
    // forward slashes, which is what normalizedTemplatePath then holds.
    key.mcuBootTemplatePath = QString(templatePath).replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Item 0 is K. Its stored value from the first run is cleared, so the second run builds from
    // the Default "a.bin" again and gives the same arguments.
    key.mcuBootItems[0].value.reset();
    EXPECT_EQ(generate(key, 1), 0);
    EXPECT_EQ(key.normalizedTemplatePath, templatePath);
    EXPECT_EQ(key.templateFolder, folder);
    EXPECT_EQ(arguments(), expected({"sign", "@/a.bin", "@/out.bin"}));
    EXPECT_EQ(QDir::currentPath(), current);
}

// Nine Params, indexed 0 to 8, then the Output at index 9. Only some items get an editor, the way
// the page gives only some items a row.
TEST_F(McuBootGen, ModeZeroReadsThePageEditors)
{
    Ulkey key;
    load(key,
         "<Param><Name>V</Name><Type>Data</Type><Command>-v</Command><Default>1</Default></Param>\n"
         "<Param><Name>H</Name><Command>-H</Command><Hidden>1</Hidden><Default>0x400</Default></Param>\n"
         "<Param><Name>Off</Name><Type>Data</Type><Command>-x</Command><Default>1</Default></Param>\n"
         "<Param><Name>Plain</Name><Command>-p</Command><Default>7</Default></Param>\n"
         "<Param><Name>K</Name><Type>File</Type><Command>-k</Command><Default>k.pem</Default></Param>\n"
         "<Param><Name>D</Name><Type>Dependency</Type><Command>-d</Command><Default>1,1.0.0</Default></Param>\n"
         "<Param><Name>E</Name><Type>Dependency</Type><Command>-e</Command><Default>3,1.0.0</Default></Param>\n"
         "<Param><Name>In</Name><Enable>0</Enable><Default>in.bin</Default></Param>\n"
         "<Param><Name>Last</Name><Type>File</Type><Default>/abs/in.bin</Default></Param>\n");
    // "off" holds "9" but is disabled. "keyFile" is relative and is joined to the template folder.
    // "input" is absolute and is kept as it is.
    FakeEditor version("3.0.0"), off("9", false), keyFile("keys/k2.pem"), dependency("2.0.0"),
        otherDependency("4.0.0"), input("/abs/new.bin"), output("o.bin");
    // The page binds an editor to each item it shows a row for; "Plain"
    // (no type) and "In" have none.
    key.mcuBootItems[0].editor = &version;
    key.mcuBootItems[2].editor = &off;
    key.mcuBootItems[4].editor = &keyFile;
    key.mcuBootItems[5].editor = &dependency;
    // Item 5's prefix "1," is joined to the editor text "2.0.0", giving the stored value "1,2.0.0"
    // and the argument "(1,2.0.0)". Item 6 uses its own prefix "3,".
    key.mcuBootItems[5].dependencyPrefix = QStringLiteral("1,");
    key.mcuBootItems[6].editor = &otherDependency;
    key.mcuBootItems[6].dependencyPrefix = QStringLiteral("3,");
    key.mcuBootItems[8].editor = &input;
    // The output editor's "o.bin" becomes "@/o.bin" on the command line and is stored as item 9's
    // outputValue.
    key.outputEditor = &output;
    EXPECT_EQ(generate(key, 0), 0);
    // The template's own Enable does not count for an item with an editor:
    // the editor does. Items without a row take their template values and
    // Enable, as on the command line; rows cannot shift values onto other
    // items, and each dependency keeps its own prefix.
    EXPECT_EQ(arguments(), expected({"sign", "-v", "3.0.0", "-H", "0x400", "-p", "7", "-k", "@/keys/k2.pem", "-d",
                                     "(1,2.0.0)", "-e", "(3,4.0.0)", "/abs/new.bin", "@/o.bin"}));
    // The editor's text replaces the Default and is stored as the item's value.
    EXPECT_EQ(key.mcuBootItems[0].value, QStringLiteral("3.0.0"));
    // The disabled editor leaves Off with no value at all, not "9" and not its Default.
    EXPECT_FALSE(key.mcuBootItems[2].value);
    // Plain has no editor, so its Default "7" is stored as its value.
    EXPECT_EQ(key.mcuBootItems[3].value, QStringLiteral("7"));
    EXPECT_EQ(key.mcuBootItems[4].value, QStringLiteral("keys/k2.pem"));
    EXPECT_EQ(key.mcuBootItems[5].value, QStringLiteral("1,2.0.0"));
    EXPECT_EQ(key.mcuBootItems[6].value, QStringLiteral("3,4.0.0"));
    // In has Enable 0 and no editor, so it stays without a value and gives no argument.
    EXPECT_FALSE(key.mcuBootItems[7].value);
    EXPECT_EQ(key.mcuBootItems[8].value, QStringLiteral("/abs/new.bin"));
    EXPECT_EQ(key.mcuBootItems[9].outputValue, QStringLiteral("o.bin"));
}

// A hidden dependency has no editor. The test expects its Value "2," to become the prefix, joined
// to the Default "1.0.0" to give "(2,1.0.0)". E, with an empty Default, gives "-e" alone.
TEST_F(McuBootGen, ModeZeroHiddenDependencySetsThePrefix)
{
    Ulkey key;
    load(key, "<Param><Name>D</Name><Type>Dependency</Type><Command>-d</Command><Hidden>1</Hidden>"
              "<Value>2,</Value><Default>1.0.0</Default></Param>\n"
              "<Param><Name>E</Name><Type>Dependency</Type><Command>-e</Command><Hidden>1</Hidden>"
              "<Default></Default></Param>\n");
    FakeEditor output("o.bin");
    key.outputEditor = &output;
    EXPECT_EQ(generate(key, 0), 0);
    EXPECT_EQ(arguments(), expected({"sign", "-d", "(2,1.0.0)", "-e", "@/o.bin"}));
    EXPECT_EQ(key.mcuBootItems[0].dependencyPrefix, QStringLiteral("2,"));
}

// Templates linked to a ULK template in the same folder.
class McuBootLinkGen : public McuBootGen {
protected:
    void SetUp() override
    {
        McuBootGen::SetUp();
        // The linked template holds a File "Key", a Data "Size" of 0x20000 and a Permission
        // "Perm". Params with the same Name are linked to these.
        write(ulkTemplate("\t\t<Info><Title>t</Title></Info>\n"
                          "\t\t<File><Name>Key</Name><Default>keys/root.pem</Default></File>\n"
                          "\t\t<Data><Name>Size</Name><Default>0x20000</Default></Data>\n"
                          "\t\t<Permission><Name>Perm</Name><Value>0xFF</Value></Permission>\n"),
              QStringLiteral("ulk.xml"));
        // The keys folder must exist before the two key files are written into it. A linked File
        // resolves to these paths, and some tests delete them or replace them with FIFOs.
        QDir(folder).mkpath(QStringLiteral("keys"));
        write("key", QStringLiteral("keys/root.pem"));
        write("key", QStringLiteral("keys/root_pub.pem"));
    }
    // LinkedXML is a relative name, joined to the template folder. Without it the linked path
    // becomes the folder followed by "/", as LinksThatFailEndTheRunBeforeImgtool shows.
    static constexpr const char* kLinked = "<Command>sign</Command><LinkedXML>ulk.xml</LinkedXML>";
};

// Linked items follow these rules. An empty Link takes the linked File's Default and joins it to
// the folder. GetPublic turns root.pem into root_pub.pem. "+0x400" adds to the linked Data, so
// 0x20000 + 0x400 = 0x20400, even with Enable 0. A Permission gives only its command. A Name that
// is not in the linked template falls back to its own Default.
TEST_F(McuBootLinkGen, LinkedValuesInTheCommandLine)
{
    const ArgumentCase cases[] = {
        {"key file", "<Param><Name>Key</Name><Type>File</Type><Command>-k</Command><Link></Link><Default>x</Default></Param>",
         {"-k", "@/keys/root.pem"}},
        {"public key file", "<Param><Name>Key</Name><Type>File</Type><Command>-k</Command><Link>GetPublic</Link><Default>x</Default></Param>",
         {"-k", "@/keys/root_pub.pem"}},
        {"data plus offset", "<Param><Name>Size</Name><Type>Data</Type><Command>-S</Command><Link>+0x400</Link><Enable>0</Enable><Default>x</Default></Param>",
         {"-S", "0x20400"}},
        {"permission: only the command", "<Param><Name>Perm</Name><Command>-p</Command><Link></Link><Default>x</Default></Param>",
         {"-p"}},
        {"name not in the linked template", "<Param><Name>Other</Name><Type>Data</Type><Command>-o</Command><Link></Link><Default>7</Default></Param>",
         {"-o", "7"}},
    };
    for (const ArgumentCase& c : cases) {
        QFile::remove(folder + QStringLiteral("/runs.jsonl"));
        captured.clear();
        Ulkey key;
        load(key, c.params, kLinked);
        EXPECT_EQ(generate(key, 1), 0) << c.what;
        QStringList wanted{QStringLiteral("sign")};
        wanted << expected(c.arguments) << at("@/out.bin");
        EXPECT_EQ(arguments(), wanted) << c.what;
        // A successful run reports exactly one message, the success line, so a link that works
        // adds no warning.
        EXPECT_TRUE(captured.reports().size() == 1) << c.what; // the success line
    }
}

// A link that fails ends generation with code 9 and a single error, before imgtool runs and before
// the command log is written.
TEST_F(McuBootLinkGen, LinksThatFailEndTheRunBeforeImgtool)
{
    struct Case {
        const char* what;
        const char* global;
        const char* params;
        std::wstring message;
    };
    // An absolute path to the missing linked template, as it appears in the message.
    const std::wstring linkedPath = (folder + QStringLiteral("/absent.xml")).toStdWString();
    const Case cases[] = {
        {"missing key file", kLinked,
         "<Param><Name>Key</Name><Type>File</Type><Command>-k</Command><Link>GetPublic</Link><Default>x</Default></Param>",
         L"key File " + folder.toStdWString() + L"/keys/root_pub.pem not exist \n"},
        {"missing linked template", "<Command>sign</Command><LinkedXML>absent.xml</LinkedXML>",
         "<Param><Name>Size</Name><Type>Data</Type><Command>-S</Command><Link></Link><Default>x</Default></Param>",
         L"Linked XML File " + linkedPath + L" cannot be read for Size Param \n"},
        {"no linked template named", "<Command>sign</Command>",
         "<Param><Name>Size</Name><Type>Data</Type><Command>-S</Command><Link></Link><Default>x</Default></Param>",
         L"Linked XML File " + folder.toStdWString() + L"/ cannot be read for Size Param \n"},
    };
    // The public key is removed once for all cases. Only the first case asks for it through
    // GetPublic; the others fail because of their LinkedXML.
    QFile::remove(folder + QStringLiteral("/keys/root_pub.pem"));
    for (const Case& c : cases) {
        captured.clear();
        Ulkey key;
        load(key, c.params, c.global);
        EXPECT_EQ(generate(key, 1), 9) << c.what;
        EXPECT_EQ(captured.reports(), std::vector<CapturedMessage>{errorMessage(c.message)}) << c.what;
        EXPECT_TRUE(runs().empty()) << c.what;
        // No log file shows that links are resolved before the log is written.
        EXPECT_FALSE(QFile::exists(logPath())) << c.what;
    }
}

// A file imgtool is to read that is a FIFO, a device or a folder would keep
// imgtool waiting or reading for good: refused before it runs, naming the
// parameter and the path, with nothing written. The stand-in here reads no
// file, so a check that let one through makes a run instead of a hang.
TEST_F(McuBootLinkGen, FilesThatAreNoRegularFilesAreRefusedBeforeImgtoolRuns)
{
    const QString fifo = folder + QStringLiteral("/keys/key.fifo");
    // 0600 lets only the owner use the FIFO. mkfifo returns 0 on success.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A folder named like an image file, for the "image folder" case.
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("image.bin")));
    const QByteArray keyParam = "<Param><Name>Key</Name><Type>File</Type><Command>-k</Command><Default>";
    const QByteArray imageParam = "<Param><Name>Image</Name><Type>File</Type><Default>";
    // `role` and `path` make up the refusal message. The path is expected in full, resolved
    // against the template folder where the Default was relative.
    const struct {
        const char* what;
        QByteArray params;
        const char* role;
        QString path;
    } cases[] = {
        {"key FIFO", keyParam + "keys/key.fifo</Default></Param>", "file of the Key parameter", fifo},
        {"key device", keyParam + "/dev/zero</Default></Param>", "file of the Key parameter", "/dev/zero"},
        {"image FIFO", keyParam + "keys/root.pem</Default></Param>" + imageParam + "keys/key.fifo</Default></Param>",
         "file of the Image parameter", fifo},
        {"image device", imageParam + "/dev/zero</Default></Param>", "file of the Image parameter", "/dev/zero"},
        {"image folder", imageParam + "image.bin</Default></Param>", "file of the Image parameter",
         folder + QStringLiteral("/image.bin")},
        {"linked key FIFO",
         "<Param><Name>Key</Name><Type>File</Type><Command>-k</Command><Link>GetPublic</Link><Default>x</Default>"
         "</Param>",
         "key file of the Key parameter", folder + QStringLiteral("/keys/root_pub.pem")},
    };
    // The public key is replaced by a FIFO, so the GetPublic link resolves to a file that is not
    // regular; its message names it as the "key file of the Key parameter".
    QFile::remove(folder + QStringLiteral("/keys/root_pub.pem"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/keys/root_pub.pem")).constData(), 0600), 0);
    // An earlier image that each refused case must leave unchanged, byte for byte.
    write("earlier image", QStringLiteral("out.bin"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        captured.clear();
        Ulkey key;
        load(key, c.params, kLinked);
        // The template is read before the run, to show that a refused run saves nothing back.
        const QByteArray templateBefore = readAll(templatePath);
        EXPECT_EQ(generate(key, 1), Ulkey::McuBootInputNotRegular);
        EXPECT_EQ(captured.reports(), std::vector<CapturedMessage>{errorMessage(
                                          L"The " + QString::fromLatin1(c.role).toStdWString() + L" "
                                          + c.path.toStdWString() + L" is not a regular file; imgtool is not run \n")});
        EXPECT_TRUE(runs().empty());
        // The refusal comes before anything is written: the earlier image, the template and the
        // missing command log all stay as they were.
        EXPECT_EQ(readAll(folder + QStringLiteral("/out.bin")), QByteArray("earlier image"));
        EXPECT_EQ(readAll(templatePath), templateBefore);
        EXPECT_FALSE(QFile::exists(logPath()));
    }
    // A symbolic link to a regular file is a regular file.
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/keys/root.pem"), folder + QStringLiteral("/keys/link.pem")));
    Ulkey key;
    load(key, keyParam + "keys/link.pem</Default></Param>");
    EXPECT_EQ(generate(key, 1), 0);
    EXPECT_EQ(runs().size(), 1u);
}

// A linked template nested far deeper than the 256-level limit is expected to be rejected while it
// is read. That gives two errors: the depth message and then the usual link failure, with code 9.
TEST_F(McuBootLinkGen, DeeplyNestedLinkedTemplateIsRefused)
{
    // 100000 opening and 100000 closing tags: 300000 plus 400000 bytes, all inside Obdata.
    const QByteArray depth = QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000);
    write(QByteArray(kDeclarationLine) + "<Root><Obdata>" + depth + "</Obdata></Root>\n", QStringLiteral("ulk.xml"));
    Ulkey key;
    load(key, "<Param><Name>Size</Name><Type>Data</Type><Command>-S</Command><Link/><Default>x</Default></Param>",
         kLinked);
    EXPECT_EQ(generate(key, 1), 9);
    const std::wstring linked = (folder + QStringLiteral("/ulk.xml")).toStdWString();
    EXPECT_EQ(captured.reports(),
              (std::vector<CapturedMessage>{
                  errorMessage(L"XML document " + linked + L" nests elements deeper than 256 levels"),
                  errorMessage(L"Linked XML File " + linked + L" cannot be read for Size Param \n")}));
    EXPECT_TRUE(runs().empty());
}

// A Param without a Default stops the run with code 1 whether it is plain, hidden or switched off.
// The error names it (Third), and imgtool never runs.
TEST_F(McuBootGen, MissingDefaultStopsBeforeImgtool)
{
    struct Case {
        const char* what;
        const char* third;
    };
    const Case cases[] = {
        {"plain", "<Param><Name>Third</Name><Command>-t</Command></Param>"},
        {"hidden", "<Param><Name>Third</Name><Hidden>1</Hidden></Param>"},
        {"switched off", "<Param><Name>Third</Name><Enable>0</Enable></Param>"},
    };
    for (const Case& c : cases) {
        captured.clear();
        Ulkey key;
        load(key, QByteArray("<Param><Name>A</Name><Default>1</Default></Param>"
                             "<Param><Name>B</Name><Default>2</Default></Param>")
                      + c.third);
        EXPECT_EQ(generate(key, 1), 1) << c.what;
        EXPECT_EQ(captured.reports(), std::vector<CapturedMessage>{errorMessage(
                                          L"Fail MCUboot Format Generation Check Default Value of Third Param \n")})
            << c.what;
        EXPECT_TRUE(runs().empty()) << c.what;
    }
    // An output without any file name would hand imgtool the bare folder.
    captured.clear();
    Ulkey key;
    // An Output without Default or Value would hand imgtool the bare folder, so it is refused like
    // a Param without a Default.
    load(key, "", "<Command>sign</Command>", "<Output><Name>Out</Name></Output>");
    EXPECT_EQ(generate(key, 1), 1);
    // lastError() returns the message with its "Error: " prefix, unlike the texts passed to
    // errorMessage().
    EXPECT_EQ(lastError(), L"Error: Fail MCUboot Format Generation Check Default Value of Out Param \n");
    EXPECT_TRUE(runs().empty());
}

TEST_F(McuBootGen, ImgtoolOutcomes)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> knobs;
        int code;
        // For failures, `words` is the part of the message between "Fail to Generate Image " and
        // the closing clause about the image.
        std::wstring words; // what the message says of the failure; empty: success
    };
    const Case cases[] = {
        {"silent", {}, 0, L""},
        {"error with reason", {{"IMGTOOL_STANDIN_PRINT", "Usage: x\nError: Invalid key\n"}}, 8, L": Invalid key"},
        {"errno", {{"IMGTOOL_STANDIN_PRINT", "[Errno 2] No such file"}}, 8, L"o such file"},
        {"warning only", {{"IMGTOOL_STANDIN_PRINT", "Warning: odd"}}, 8, L"Warning: odd"},
        {"standard error", {{"IMGTOOL_STANDIN_STDERR", "Error:x"}}, 8, L":x"},
        {"output and failure status", {{"IMGTOOL_STANDIN_PRINT", "Error: bad"}, {"IMGTOOL_STANDIN_EXIT", "2"}}, 8,
         L": bad"},
        {"silent failure status", {{"IMGTOOL_STANDIN_EXIT", "3"}}, 8, L"imgtool ended with status 3"},
        {"silent crash", {{"IMGTOOL_STANDIN_CRASH", "1"}}, 8, L"imgtool crashed"},
        // A tool that asks for input meets its end instead of waiting.
        {"prompt", {{"IMGTOOL_STANDIN_PROMPT", "1"}}, 8, L": no passphrase given"},
    };
    // First with no earlier image: each failure says that nothing was
    // written, on one line (the tool's closing line break is not kept) and
    // leaves no image. Then the first run makes the image: every failure
    // after it keeps that one, and says so.
    for (const bool earlier : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (earlier ? ", earlier image" : ", no earlier image"));
            captured.clear();
            if (!earlier)
                QFile::remove(folder + QStringLiteral("/out.bin"));
            // Knobs are set only for the length of one case and unset at its end, so every case
            // starts from SetUp's defaults.
            for (const auto& [name, value] : c.knobs)
                qputenv(name, value);
            Ulkey key;
            load(key, "<Param><Name>V</Name><Command>-v</Command><Default>1</Default></Param>");
            EXPECT_EQ(generate(key, 1), c.code);
            // Both closings end in " \n". Which one is expected depends only on whether an image
            // was there before the run.
            const std::wstring message = L"Fail to Generate Image " + c.words
                                         + (earlier ? L"; the earlier image is kept \n" : L"; nothing was written \n");
            const std::vector<CapturedMessage> wanted{c.words.empty()
                                                          ? CapturedMessage{Detail, L"Image generated successfully \n"}
                                                          : errorMessage(message)};
            EXPECT_EQ(captured.reports(), wanted);
            if (!earlier && !c.words.empty()) {
                EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/out.bin")));
                // No hidden file starting with ".out.bin" is left beside the output, so a failed
                // run leaves no partial image behind.
                EXPECT_EQ(QDir(folder).entryList({".out.bin*"}, QDir::AllEntries | QDir::Hidden), QStringList());
            }
            for (const auto& [name, value] : c.knobs)
                qunsetenv(name);
        }
    }

    // imgtool that ends silently with status 0 but writes no image, or an
    // empty one, made nothing: a failure naming the output, the earlier
    // image kept (or, where there was none, nothing written) and nothing
    // saved back.
    for (const bool earlier : {false, true}) {
        if (earlier)
            write("earlier image", QStringLiteral("out.bin"));
        else
            QFile::remove(folder + QStringLiteral("/out.bin"));
        for (const char* run : {"no image", "empty image"}) {
            SCOPED_TRACE(std::string(run) + (earlier ? ", earlier image" : ", no earlier image"));
            captured.clear();
            // "no image": IMGTOOL_STANDIN_IMAGE is unset and the exit status is set to 0. "empty
            // image": the variable is set to an empty value. Both are expected to fail with the
            // output's path named.
            if (QLatin1String(run) == QLatin1String("no image")) {
                qunsetenv("IMGTOOL_STANDIN_IMAGE");
                qputenv("IMGTOOL_STANDIN_EXIT", "0");
            } else {
                qputenv("IMGTOOL_STANDIN_IMAGE", "");
                qunsetenv("IMGTOOL_STANDIN_EXIT");
            }
            Ulkey key;
            load(key, "<Param><Name>V</Name><Command>-v</Command><Default>1</Default></Param>");
            const QByteArray templateBefore = readAll(templatePath);
            EXPECT_EQ(generate(key, 1), 8);
            EXPECT_EQ(captured.reports(),
                      std::vector<CapturedMessage>{errorMessage(
                          L"Fail to Generate Image " + folder.toStdWString() + L"/out.bin: imgtool ended without writing the image"
                          + (earlier ? L"; the earlier image is kept \n" : L"; nothing was written \n"))});
            if (earlier)
                EXPECT_EQ(readAll(folder + QStringLiteral("/out.bin")), QByteArray("earlier image"));
            else
                EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/out.bin")));
            // A run that made no image saves nothing back into the template.
            EXPECT_EQ(readAll(templatePath), templateBefore);
            EXPECT_EQ(QDir(folder).entryList({".out.bin*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        }
    }
    // IMGTOOL_STANDIN_IMAGE is left empty or unset here; TearDown brings back its outer value.
    qunsetenv("IMGTOOL_STANDIN_EXIT");
}

TEST_F(McuBootGen, ImgtoolThatCannotRun)
{
    Ulkey key;
    // Set before load, so generation looks for imgtool at a path that does not exist and reports
    // code 7, naming that path.
    key.imgtoolPath = folder + QStringLiteral("/no-imgtool");
    load(key, "<Param><Name>V</Name><Command>-v</Command><Default>1</Default></Param>");
    EXPECT_EQ(generate(key, 1), 7);
    EXPECT_EQ(captured.reports(),
              std::vector<CapturedMessage>{errorMessage(L"Image Generation Process Failed: imgtool not found, looked for at "
                                                        + key.imgtoolPath.toStdWString() + L" \n")});
    // Only the command line is in the log.
    EXPECT_EQ(readAll(logPath()), (key.imgtoolPath + QStringLiteral(" sign -v 1 ") + folder + "/out.bin").toUtf8());

    // A file in imgtool's place that cannot be run is named with the
    // system's reason.
    ASSERT_EQ(write("#!/bin/sh\n", QStringLiteral("no-imgtool")), key.imgtoolPath);
    ASSERT_TRUE(QFile::setPermissions(key.imgtoolPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    captured.clear();
    EXPECT_EQ(generate(key, 1), 7);
    ASSERT_EQ(captured.reports().size(), 1u);
    const std::wstring prefix =
        L"Error: Image Generation Process Failed: imgtool " + key.imgtoolPath.toStdWString() + L" cannot be started: ";
    EXPECT_EQ(captured.reports()[0].text.substr(0, prefix.size()), prefix);
    // The last words say what became of the image: none was written.
    const std::wstring nothing = L"; nothing was written \n";
    const std::wstring said = captured.reports()[0].text;
    // std::min keeps the start position inside the string. A message shorter than the suffix then
    // fails the comparison instead of making substr throw.
    EXPECT_EQ(said.substr(said.size() - std::min(said.size(), nothing.size())), nothing);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/out.bin")));

    // An earlier image is kept, and said to be.
    ASSERT_EQ(write("the earlier image", QStringLiteral("out.bin")), folder + QStringLiteral("/out.bin"));
    captured.clear();
    EXPECT_EQ(generate(key, 1), 7);
    ASSERT_EQ(captured.reports().size(), 1u);
    const std::wstring kept = L"; the earlier image is kept \n";
    const std::wstring keptSaid = captured.reports()[0].text;
    EXPECT_EQ(keptSaid.substr(0, prefix.size()), prefix);
    EXPECT_EQ(keptSaid.substr(keptSaid.size() - std::min(keptSaid.size(), kept.size())), kept);
    EXPECT_EQ(readAll(folder + QStringLiteral("/out.bin")), QByteArray("the earlier image"));
}

TEST_F(McuBootGen, CommandLog)
{
    // The Default "1 2" is one argument but shows in the log as "1 2" between spaces, with no
    // quoting. The path comes from a default Ulkey, so it matches what generation uses.
    const QByteArray commandLine =
        (Ulkey().imgtoolPath + QStringLiteral(" sign -v 1 2 ") + folder + QStringLiteral("/out.bin")).toUtf8();
    EXPECT_EQ(Ulkey::imgtoolCommandLogPath(), logPath());
    {
        // The folder of the certificate configuration, made owner-only
        // when it is missing; the user's name plays no part.
        qputenv("USER", "other");
        Ulkey key;
        load(key, "<Param><Name>V</Name><Command>-v</Command><Default>1 2</Default></Param>");
        EXPECT_EQ(generate(key, 1), 0);
        // After a successful, silent run the log holds the command line followed by "\n\r", and
        // nothing after it.
        EXPECT_EQ(readAll(logPath()), commandLine + "\n\r");
        // Both the home subfolder and the log folder were missing, so both are created with mode
        // 0700.
        for (const QString& made : {home.path() + QStringLiteral("/Norvane"), logFolder()}) {
            struct stat status {};
            ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &status), 0) << made.toStdString();
            EXPECT_EQ(status.st_mode & 07777, 0700u) << made.toStdString();
        }
        EXPECT_EQ(captured.reports(), (std::vector<CapturedMessage>{{Detail, L"Image generated successfully \n"}}));
        // No folder named "C:" may appear in the template folder.
        EXPECT_FALSE(QDir(folder).exists(QStringLiteral("C:")));
    }
    {
        // Rewritten at every run, with imgtool's merged output after it; a
        // folder that is there keeps its mode.
        ASSERT_TRUE(QFile::setPermissions(logFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                           | QFile::ReadGroup | QFile::ExeGroup));
        QFile old(logPath());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The old content is longer than the new, so an in-place overwrite that did not truncate
        // would leave its tail in the file.
        old.write("old content that is much longer than the new one");
        old.close();
        qputenv("IMGTOOL_STANDIN_PRINT", "Error: out\n");
        qputenv("IMGTOOL_STANDIN_STDERR", "err\n");
        Ulkey key;
        load(key, "<Param><Name>V</Name><Command>-v</Command><Default>1 2</Default></Param>");
        EXPECT_EQ(generate(key, 1), 8);
        // imgtool's standard output comes first, then its standard error, both after the command
        // line. The "Error: out" line makes the run fail with code 8.
        EXPECT_EQ(readAll(logPath()), commandLine + "\n\rError: out\nerr\n");
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(logFolder()).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0750u);
        qunsetenv("IMGTOOL_STANDIN_STDERR");
        qunsetenv("IMGTOOL_STANDIN_PRINT");
    }
}

// A command log that cannot be written is said, with the system's reason,
// and imgtool runs all the same.
TEST_F(McuBootGen, CommandLogThatCannotBeWrittenIsSaid)
{
    const struct {
        const char* what;
        std::function<void()> block;
        QString failure; // the path and the reason in the warning
    } cases[] = {
        {"a file where the folder should be",
         [&] {
             QFile file(home.path() + QStringLiteral("/Norvane"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         home.path() + QStringLiteral("/Norvane: it is not a folder")},
        {"a folder where the log should be", [&] { ASSERT_TRUE(QDir().mkpath(logPath())); },
         logPath() + QStringLiteral(": ") + UserLocale::reason(EISDIR) + QStringLiteral("; nothing was written")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both calls are needed: the previous case may have left a folder, or a file, at this
        // path.
        QDir(home.path() + QStringLiteral("/Norvane")).removeRecursively();
        QFile::remove(home.path() + QStringLiteral("/Norvane"));
        // Puts the obstacle in place: a file where the folder should be, or a folder where the log
        // should be.
        c.block();
        captured.clear();
        Ulkey key;
        load(key, "<Param><Name>V</Name><Command>-v</Command><Default>1</Default></Param>");
        EXPECT_EQ(generate(key, 1), 0);
        EXPECT_EQ(captured.reports(),
                  (std::vector<CapturedMessage>{
                      {Warning, L"Warning: The imgtool command log cannot be written to " + c.failure.toStdWString()
                                    + L" \n"},
                      {Detail, L"Image generated successfully \n"}}));
        EXPECT_EQ(runs().size(), 1u);
        // Removed after each case so the next case's count of one covers only its own run.
        QFile::remove(folder + QStringLiteral("/runs.jsonl"));
        EXPECT_EQ(readAll(folder + QStringLiteral("/out.bin")), QByteArray("made-up image"));
        // No temporary file of the log stays behind.
        EXPECT_EQ(QDir(logFolder()).entryList({".*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

// The command log is a file of the run: it is written before imgtool runs,
// so a File parameter or the output that names it (however spelled) is
// refused before anything is written, and a template without an output
// never hands imgtool the log's path as the image.
TEST_F(McuBootGen, CommandLogIsAFileOfTheRun)
{
    ASSERT_TRUE(QDir().mkpath(logFolder()));
    QFile log(logPath());
    // Seven bytes the refused runs must not touch. `write` returns the number of bytes written.
    ASSERT_TRUE(log.open(QIODevice::WriteOnly) && log.write("the key") == 7);
    log.close();
    {
        Ulkey key;
        load(key, "<Param><Name>V</Name><Command>-v</Command><Default>1</Default></Param>");
        key.mode = 1;
        RunFiles files;
        // Mode 1 is set first, as generation would set it. The run's list of files has to hold the
        // command log exactly once, marked as written, at the same file as logPath().
        ASSERT_EQ(key.mcuBootFiles(&key, files), 0);
        int logs = 0;
        for (const RunFiles::File& file : files.files()) {
            if (file.role != QLatin1String("imgtool command log"))
                continue;
            ++logs;
            EXPECT_TRUE(file.written);
            EXPECT_TRUE(AtomicFileSet::sameFile(file.path, logPath()));
        }
        EXPECT_EQ(logs, 1);
    }
    const struct {
        const char* what;
        QByteArray params;
        QByteArray output;
        const char* message;
    } cases[] = {
        {"key parameter", "<Param><Name>Key</Name><Type>File</Type><Command>-k</Command><Default>" + logPath().toUtf8()
                              + "</Default></Param>",
         "<Output><Name>Out</Name><Default>out.bin</Default></Output>\n",
         "names the same file as the file of the Key parameter"},
        {"key parameter through ..",
         "<Param><Name>Key</Name><Type>File</Type><Command>-k</Command><Default>" + logFolder().toUtf8()
             + "/../Flintmark/imgtool-command.log</Default></Param>",
         "<Output><Name>Out</Name><Default>out.bin</Default></Output>\n",
         "names the same file as the file of the Key parameter"},
        {"output", "<Param><Name>V</Name><Command>-v</Command><Default>1</Default></Param>",
         "<Output><Name>Out</Name><Default>" + logPath().toUtf8() + "</Default></Output>\n",
         "names the same file as the imgtool command log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        captured.clear();
        Ulkey key;
        load(key, c.params, "<Command>sign</Command>", c.output);
        EXPECT_EQ(generate(key, 1), 1);
        ASSERT_EQ(captured.reports().size(), 1u);
        EXPECT_NE(captured.reports().front().text.find(QString::fromLatin1(c.message).toStdWString()),
                  std::wstring::npos);
        EXPECT_TRUE(runs().empty());
        EXPECT_EQ(readAll(logPath()), QByteArray("the key"));
        // The log folder holds only the log itself: no temporary file was created and left behind.
        EXPECT_TRUE(QDir(logFolder())
                        .entryList(QDir::Hidden | QDir::Files)
                        .size()
                    == 1);
    }

    // No output: imgtool gets no image path, and the log its command line.
    Ulkey key;
    // An empty fourth argument gives a template with no output, so no image path is passed at all.
    load(key, "<Param><Name>V</Name><Command>-v</Command><Default>1</Default></Param>", "<Command>sign</Command>",
         "");
    EXPECT_EQ(generate(key, 1), 0);
    EXPECT_EQ(arguments(), (QStringList{"sign", "-v", "1"}));
    // The log still gets the command line and "\n\r".
    EXPECT_EQ(readAll(logPath()), (key.imgtoolPath + QStringLiteral(" sign -v 1")).toUtf8() + "\n\r");
}

TEST_F(McuBootGen, RealSigningThroughTheStandIn)
{
    // With the image variable unset, imgtool does the actual work: it reads the key and the input
    // and writes a signed image.
    qunsetenv("IMGTOOL_STANDIN_IMAGE");
    const QString keygen = Ulkey().imgtoolPath;
    QProcess process;
    // keygen creates an ECDSA P-256 key in the template folder; the K parameter's Default "k.pem"
    // resolves to it.
    process.start(keygen, {"keygen", "-k", folder + "/k.pem", "-t", "ecdsa-p256"});
    // -1 means no timeout. The following check expects nothing on keygen's standard output.
    ASSERT_TRUE(process.waitForFinished(-1));
    ASSERT_TRUE(process.readAll().isEmpty());
    write("image bytes", QStringLiteral("in.bin"));
    Ulkey key;
    load(key, "<Param><Name>K</Name><Type>File</Type><Command>-k</Command><Default>k.pem</Default></Param>"
              "<Param><Name>In</Name><Type>File</Type><Default>in.bin</Default></Param>");
    EXPECT_EQ(generate(key, 1), 0);
    // The signed image is expected to start with the input bytes.
    EXPECT_TRUE(readAll(folder + QStringLiteral("/out.bin")).startsWith("image bytes"));

    captured.clear();
    QFile::remove(folder + QStringLiteral("/k.pem"));
    // The same key runs again after its key file is gone. imgtool fails with code 8, and the image
    // from the first run is kept.
    EXPECT_EQ(generate(key, 1), 8);
    EXPECT_EQ(lastError(), L"Error: Fail to Generate Image : Unable to read key file " + folder.toStdWString()
                               + L"/k.pem: No such file or directory; the earlier image is kept \n");
}

// The values that a generation used go back into the template.
class McuBootSaveBack : public McuBootGen {};

// A CRLF template. After generation, only Version gets a Value, right after its Name, and its
// Enable 7 is written back as 1. The output gets its Value. Size's existing Value, Off and Key
// stay as they were.
TEST_F(McuBootSaveBack, ValuesAndSwitchesWrittenBack)
{
    const QByteArray before =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Root>\r\n\t<McubootFormat>\r\n"
        "\t\t<GlobalParam>\r\n\t\t\t<Command>sign</Command>\r\n\t\t</GlobalParam>\r\n"
        "\t\t<Param>\r\n\t\t\t<Name>Version</Name>\r\n\t\t\t<Command>-v</Command>\r\n\t\t\t<Enable>7</Enable>\r\n"
        "\t\t\t<Default>1.0.0</Default>\r\n\t\t</Param>\r\n"
        "\t\t<Param>\r\n\t\t\t<Name>Size</Name>\r\n\t\t\t<Value>0x10</Value>\r\n\t\t\t<Default>0x20</Default>\r\n\t\t</Param>\r\n"
        "\t\t<Param>\r\n\t\t\t<Name>Off</Name>\r\n\t\t\t<Enable>0</Enable>\r\n\t\t\t<Default>x</Default>\r\n\t\t</Param>\r\n"
        "\t\t<Param>\r\n\t\t\t<Name>Key</Name>\r\n\t\t\t<Type>File</Type>\r\n\t\t\t<Default>k.pem</Default>\r\n\t\t</Param>\r\n"
        "\t\t<Output>\r\n\t\t\t<Name>Out</Name>\r\n\t\t\t<Default>out.bin</Default>\r\n\t\t</Output>\r\n"
        "\t</McubootFormat>\r\n</Root>\r\n";
    const QString path = write(before);
    Ulkey key;
    ASSERT_TRUE(key.xmlValid(path, mcubootSchema()));
    ASSERT_TRUE(key.parseTemplateXML(path));
    key.mcuBootTemplatePath = path;
    EXPECT_EQ(generate(key, 1), 0);

    QByteArray after = before;
    // The inserted Value is followed by CRLF and two tabs, so the next child then stands two tabs
    // in.
    after.replace("<Name>Version</Name>\r\n\t\t\t", "<Name>Version</Name>\r\n\t\t\t<Value>1.0.0</Value>\r\n\t\t");
    after.replace("<Enable>7</Enable>", "<Enable>1</Enable>");
    after.replace("<Name>Out</Name>\r\n\t\t\t", "<Name>Out</Name>\r\n\t\t\t<Value>out.bin</Value>\r\n\t\t");
    EXPECT_EQ(readAll(path), after);
    // The saved template still validates and reads back the values.
    Ulkey again;
    EXPECT_TRUE(again.xmlValid(path, mcubootSchema()));
    ASSERT_TRUE(again.parseTemplateXML(path));
    EXPECT_EQ(again.mcuBootItems[0].value, QStringLiteral("1.0.0"));
    EXPECT_EQ(again.mcuBootItems[4].outputValue, QStringLiteral("out.bin"));

    // A second run finds the values in place and leaves the file as it is.
    Ulkey second;
    ASSERT_TRUE(second.parseTemplateXML(path));
    second.mcuBootTemplatePath = path;
    EXPECT_EQ(generate(second, 1), 0);
    EXPECT_EQ(readAll(path), after);
}

// Each case parses a one-line template, changes the key directly and saves in mode 0. A missing
// Value goes right after Name, followed by CRLF and two tabs. An existing Value or Enable is
// replaced where it stands, and Enable is never added. Text is escaped. Comments and other Params
// are left alone. With duplicate names, the first element gets the last item's value.
TEST_F(McuBootSaveBack, EditsByCase)
{
    struct Case {
        const char* what;
        const char* params; // compact: no white space between elements
        std::function<void(Ulkey&)> edit;
        const char* expected;
    };
    const Case cases[] = {
        {"inserted in a compact template", "<Param><Name>A</Name><Default>1</Default></Param>",
         [](Ulkey& k) { k.mcuBootItems[0].value = QStringLiteral("2"); },
         "<Param><Name>A</Name><Value>2</Value>\r\n\t\t<Default>1</Default></Param>"},
        {"replaced in a compact template", "<Param><Name>A</Name><Value>1</Value></Param>",
         [](Ulkey& k) { k.mcuBootItems[0].value = QStringLiteral("2"); },
         "<Param><Name>A</Name><Value>2</Value></Param>"},
        {"switched off", "<Param><Name>A</Name><Value>1</Value><Enable>1</Enable></Param>",
         [](Ulkey& k) { k.mcuBootItems[0].enable = 0; },
         "<Param><Name>A</Name><Value>1</Value><Enable>0</Enable></Param>"},
        {"switched on", "<Param><Name>A</Name><Value>1</Value><Enable>0</Enable></Param>",
         [](Ulkey& k) { k.mcuBootItems[0].enable = 1; },
         "<Param><Name>A</Name><Value>1</Value><Enable>1</Enable></Param>"},
        // A parameter switched off on the page before it had a value stays
        // off in the template.
        {"switch without value written", "<Param><Name>A</Name><Enable>1</Enable></Param>",
         [](Ulkey& k) { k.mcuBootItems[0].enable = 0; }, "<Param><Name>A</Name><Enable>0</Enable></Param>"},
        {"no Enable element inserted", "<Param><Name>A</Name><Value>1</Value></Param>",
         [](Ulkey& k) { k.mcuBootItems[0].value = QStringLiteral("3"); },
         "<Param><Name>A</Name><Value>3</Value></Param>"},
        {"the next parameter's switch is not touched",
         "<Param><Name>A</Name><Value>1</Value></Param><Param><Name>B</Name><Enable>1</Enable></Param>",
         [](Ulkey& k) { k.mcuBootItems[0].enable = 0; },
         "<Param><Name>A</Name><Value>1</Value></Param><Param><Name>B</Name><Enable>1</Enable></Param>"},
        {"escaped", "<Param><Name>A &amp; B</Name><Value>1</Value></Param>",
         [](Ulkey& k) { k.mcuBootItems[0].value = QStringLiteral("x<y & z"); },
         "<Param><Name>A &amp; B</Name><Value>x&lt;y &amp; z</Value></Param>"},
        {"first occurrence of the name", "<Param><Name>A</Name><Value>1</Value></Param><Param><Name>A</Name><Value>1</Value></Param>",
         [](Ulkey& k) { k.mcuBootItems[1].value = QStringLiteral("2"); },
         "<Param><Name>A</Name><Value>2</Value></Param><Param><Name>A</Name><Value>1</Value></Param>"},
        {"name as the last child", "<Param><Name>A</Name></Param>",
         [](Ulkey& k) { k.mcuBootItems[0].value = QStringLiteral("v"); },
         "<Param><Name>A</Name><Value>v</Value>\r\n\t\t</Param>"},
        {"self-closing neighbour kept", "<Param><Name>A</Name><Link/><Value>1</Value></Param>",
         [](Ulkey& k) { k.mcuBootItems[0].value = QStringLiteral("2"); },
         "<Param><Name>A</Name><Link/><Value>2</Value></Param>"},
        {"value and switch where they stand",
         "<Param><Name>A</Name><Tooltip/><Enable>1</Enable><Hidden>0</Hidden><Value>1</Value></Param>",
         [](Ulkey& k) { k.mcuBootItems[0].enable = 0; },
         "<Param><Name>A</Name><Tooltip/><Enable>0</Enable><Hidden>0</Hidden><Value>1</Value></Param>"},
        {"self-closing switch and value", "<Param><Name>A</Name><Value/><Enable/></Param>",
         [](Ulkey& k) {
             k.mcuBootItems[0].value = QStringLiteral("2");
             k.mcuBootItems[0].enable = 1;
         },
         "<Param><Name>A</Name><Value>2</Value><Enable>1</Enable></Param>"},
        {"comment after Name is a comment",
         "<Param><Name>A</Name><!-- <Value>1.0.0</Value> was the old choice --><Default>1</Default></Param>",
         [](Ulkey& k) { k.mcuBootItems[0].value = QStringLiteral("2"); },
         "<Param><Name>A</Name><Value>2</Value>\r\n\t\t<!-- <Value>1.0.0</Value> was the old choice -->"
         "<Default>1</Default></Param>"},
        {"switch in a comment untouched", "<Param><Name>A</Name><Value>1</Value><!-- <Enable> --></Param>",
         [](Ulkey& k) { k.mcuBootItems[0].enable = 0; },
         "<Param><Name>A</Name><Value>1</Value><!-- <Enable> --></Param>"},
        {"value inserted in front of the switch it stands before",
         "<Param><Name>A</Name><Enable>1</Enable><Default>1</Default></Param>",
         [](Ulkey& k) {
             k.mcuBootItems[0].value = QStringLiteral("2");
             k.mcuBootItems[0].enable = 0;
         },
         "<Param><Name>A</Name><Value>2</Value>\r\n\t\t<Enable>0</Enable><Default>1</Default></Param>"},
        {"two parameters of one name: the last value, inserted once",
         "<Param><Name>A</Name><Default>1</Default></Param><Param><Name>A</Name><Default>1</Default></Param>",
         [](Ulkey& k) {
             k.mcuBootItems[0].value = QStringLiteral("x");
             k.mcuBootItems[1].value = QStringLiteral("y");
         },
         "<Param><Name>A</Name><Value>y</Value>\r\n\t\t<Default>1</Default></Param>"
         "<Param><Name>A</Name><Default>1</Default></Param>"},
        {"output", "<Output><Name>O</Name><Default>o</Default></Output>",
         [](Ulkey& k) { k.mcuBootItems[0].outputValue = QStringLiteral("n.bin"); },
         "<Output><Name>O</Name><Value>n.bin</Value>\r\n\t\t<Default>o</Default></Output>"},
    };
    for (const Case& c : cases) {
        // The document's first line, then Root and McubootFormat with an empty GlobalParam. Only
        // the Params differ from case to case.
        const QByteArray head = QByteArray(kDeclarationLine) + "<Root><McubootFormat><GlobalParam/>";
        const QString path = write(head + c.params + "</McubootFormat></Root>");
        Ulkey key;
        ASSERT_TRUE(key.parseTemplateXML(path)) << c.what;
        c.edit(key);
        // Mode 0 saves straight to mcuBootTemplatePath. Mode 1 needs the path that generation
        // works out, as FailedSaves shows.
        key.mode = 0;
        key.mcuBootTemplatePath = path;
        EXPECT_TRUE(key.saveMCUbootConf(&key)) << c.what;
        EXPECT_EQ(readAll(path), head + c.expected + "</McubootFormat></Root>") << c.what;
    }
    // None of the saves reported anything.
    EXPECT_TRUE(captured.reports().empty());
}

TEST_F(McuBootSaveBack, FailedSaves)
{
    Ulkey key;
    load(key, "<Param><Name>V</Name><Command>-v</Command><Default>1</Default></Param>");
    // The template is gone: the run still succeeds, without the success line.
    QFile::remove(templatePath);
    // The template is gone: the run still returns 0 but reports nothing, not even the success
    // line, and the file is not created again.
    EXPECT_EQ(generate(key, 1), 0);
    EXPECT_TRUE(captured.reports().empty());
    EXPECT_FALSE(QFile::exists(templatePath));

    // Mode 1 saves to the path that generation normalised; without one
    // nothing is read.
    Ulkey fresh;
    load(fresh, "<Param><Name>V</Name><Default>1</Default></Param>");
    // Mode 1 without a generation before it has no worked-out path to save to, so the save returns
    // false.
    fresh.mode = 1;
    fresh.mcuBootItems[0].value = QStringLiteral("2");
    EXPECT_FALSE(fresh.saveMCUbootConf(&fresh));

    // A value that an XML document cannot hold keeps the template as it was.
    Ulkey control;
    load(control, "<Param><Name>V</Name><Value>1</Value><Default>1</Default></Param>");
    const QByteArray before = readAll(templatePath);
    control.mode = 0;
    // The escape character cannot be stored in an XML 1.0 document, so the save fails with an
    // error naming V, and the file keeps its old bytes.
    control.mcuBootItems[0].value = QStringLiteral("1\x1b[0m");
    EXPECT_FALSE(control.saveMCUbootConf(&control));
    EXPECT_EQ(readAll(templatePath), before);
    EXPECT_EQ(captured.reports(),
              (std::vector<CapturedMessage>{errorMessage(
                  L"The value of V holds a character that an XML template cannot hold; the template is not saved \n")}));
}

// A template its user may read but not write (as root: tried as the user
// nobody, to whom root's template is read-only), for the Image Gen page's
// generation and its "Save Configuration" alike: refused in the same words,
// with the template's path, the system's reason and that nothing was
// written. The generation is refused before any work: no command log, no
// imgtool, no image.
TEST_F(McuBootSaveBack, TemplateItsUserMayNotWrite)
{
    // Returns a reason when the test cannot switch to another user; the test is then skipped with
    // that reason.
    const QString missing = OtherUser::missing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    QTemporaryDir scratch(OtherUser::scratchTemplate());
    ASSERT_TRUE(scratch.isValid());
    // The folder is opened to everyone, so anything the other user wrote would be allowed to land
    // here. The final listing then shows that the refusal, not the folder, kept it out.
    ASSERT_EQ(::chmod(QFile::encodeName(scratch.path()).constData(), 0777), 0);
    const QString templateFile = scratch.filePath(QStringLiteral("t.xml"));
    // Skips when the other user cannot reach the template file, since the refusal would then have
    // another cause.
    const QString unreachable = OtherUser::missing({templateFile});
    if (!unreachable.isEmpty())
        GTEST_SKIP() << unreachable.toStdString();
    const QString record = scratch.filePath(QStringLiteral("runs.jsonl"));
    // A run would leave runs.jsonl in this folder, where the final listing would find it.
    qputenv("IMGTOOL_STANDIN_RECORD", QFile::encodeName(record));
    // nobody's home folder, where the command log would go.
    const QString nobodysHome = scratch.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(nobodysHome));
    // The home folder is handed to the other user, so only the refusal can stop the log folder
    // from being created there.
    ASSERT_TRUE(OtherUser::give(nobodysHome));
    qputenv("HOME", QFile::encodeName(nobodysHome));
    const QByteArray text = mcubootTemplate("<GlobalParam><Command>sign</Command></GlobalParam>\n"
                                            "<Param><Name>V</Name><Command>-v</Command><Default>1</Default></Param>"
                                            "<Output><Name>Out</Name><Default>out.bin</Default></Output>\n");
    {
        QFile file(templateFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text), text.size());
    }
    const std::vector<CapturedMessage> refused{errorMessage(
        L"Save Configuration File Failed The template " + templateFile.toStdWString()
        + L" cannot be written: " + UserLocale::reason(EACCES).toStdWString() + L"; nothing was written \n")};
    // Mode 1 goes through generation, which is refused with McuBootTemplateUnwritable; mode 0 is
    // the page's direct save. Both must give the same message.
    for (const std::uint32_t mode : {1u, 0u}) {
        SCOPED_TRACE(mode);
        Ulkey key;
        ASSERT_TRUE(key.parseTemplateXML(templateFile));
        key.mcuBootTemplatePath = templateFile;
        key.mode = mode;
        key.templateFolder = scratch.path();
        key.mcuBootItems[0].value = QStringLiteral("2");
        captured.clear();
        // The lambda runs as the other user and folds the code and message checks into one number,
        // so EXPECT_EQ sees only 0 or 1.
        const int code = OtherUser::run([&] {
            if (mode == 1)
                return key.generateMCUbootGen(&key) == Ulkey::McuBootTemplateUnwritable && captured.reports() == refused
                    ? 0
                    : 1;
            // The page's "Save Configuration".
            return !key.saveMCUbootConf(&key) && captured.reports() == refused ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
    }
    // Nothing changed: the same template bytes, no run record, no log folder, and only "home" and
    // "t.xml" in the folder.
    EXPECT_EQ(readAll(templateFile), text);
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_FALSE(QFile::exists(nobodysHome + QStringLiteral("/Norvane")));
    QStringList entries = QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.sort();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("home"), QStringLiteral("t.xml")}));
}

// The comment after Version's Name is not read as a Value, so Version uses its Default "1.0.0".
// Align uses its Value "8".
TEST_F(McuBootSaveBack, SecondRunUsesTheSameValues)
{
    // The Tooltip right after Name and the comment survive the first save,
    // so the second run builds the same command line and saves nothing new.
    const QByteArray params =
        "\t\t<Param>\n\t\t\t<Name>Version</Name>\n\t\t\t<!-- <Value>0.9.0</Value> was the old choice -->\n"
        "\t\t\t<Command>-v</Command>\n\t\t\t<Default>1.0.0</Default>\n\t\t</Param>\n"
        "\t\t<Param>\n\t\t\t<Name>Align</Name>\n\t\t\t<Tooltip/>\n\t\t\t<Command>--align</Command>\n"
        "\t\t\t<Value>8</Value>\n\t\t\t<Default>4</Default>\n\t\t</Param>\n";
    Ulkey first;
    load(first, params);
    ASSERT_TRUE(first.xmlValid(templatePath, mcubootSchema()));
    EXPECT_EQ(generate(first, 1), 0);
    const QByteArray saved = readAll(templatePath);
    EXPECT_TRUE(saved.contains("<!-- <Value>0.9.0</Value> was the old choice -->"));
    EXPECT_TRUE(saved.contains("<Tooltip/>"));

    Ulkey second;
    ASSERT_TRUE(second.xmlValid(templatePath, mcubootSchema()));
    ASSERT_TRUE(second.parseTemplateXML(templatePath));
    second.mcuBootTemplatePath = templatePath;
    EXPECT_EQ(generate(second, 1), 0);
    const std::vector<QStringList> all = runs();
    // Both runs are recorded with the same arguments, and the second save leaves the bytes from
    // the first unchanged.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], expected({"sign", "-v", "1.0.0", "--align", "8", "@/out.bin"}));
    EXPECT_EQ(all[1], all[0]);
    EXPECT_EQ(readAll(templatePath), saved);
}

} // namespace
