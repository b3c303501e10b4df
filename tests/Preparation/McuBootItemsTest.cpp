// Reading MCUboot template items, and the helpers that resolve parameter
// values: relative paths, dependencies and values of a linked ULK template.
#include "TemplateFixture.h"

#include <QDomDocument>

namespace {

class McuBootItems : public TemplateTest {
protected:
    // Wraps the given children in an MCUboot template, writes it to a file and parses that file
    // into `key`. The result is whatever `parseTemplateXML` returns. Parsing appends to
    // `mcuBootItems`, so each call adds to the items already in `key`.
    bool parse(Ulkey& key, const QByteArray& format)
    {
        return key.parseTemplateXML(write(mcubootTemplate(format)));
    }
};

TEST_F(McuBootItems, SampleTemplateValidatesAndReadsEveryItem)
{
    Ulkey key;
    const QString path = sampleTemplate("mcuboot-template.xml");
    // Checking the file against the schema is a separate call from parsing, and this test makes
    // both pass on the sample.
    ASSERT_TRUE(key.xmlValid(path, mcubootSchema()));
    ASSERT_TRUE(key.parseTemplateXML(path));
    // Parsing an MCUboot template sets kind 1, and a later `openXMLLink` sets it back to 0.
    EXPECT_EQ(key.templateKind, 1u);
    EXPECT_EQ(key.globalCommand, QStringLiteral("sign"));
    EXPECT_EQ(key.globalTitle, QStringLiteral("K9 secure application image"));
    EXPECT_EQ(key.linkedXml, QStringLiteral("ulk-template.xml"));
    // `GlobalParam` fills the global fields rather than adding an item, so only Param and Output
    // elements count towards this size.
    ASSERT_EQ(key.mcuBootItems.size(), 7u);
    const McuBootItem& signingKey = key.mcuBootItems[0];
    EXPECT_EQ(signingKey.type, QStringLiteral("File"));
    EXPECT_EQ(signingKey.name, QStringLiteral("Signing key"));
    EXPECT_EQ(signingKey.command, QStringLiteral("-k"));
    EXPECT_EQ(signingKey.enable, 1);
    EXPECT_EQ(signingKey.defaultValue, QStringLiteral("keys/root.pem"));
    EXPECT_EQ(signingKey.tooltip, QStringLiteral("Private key that signs the image"));
    // An optional field stays unset (false) when its element is absent.
    EXPECT_FALSE(signingKey.value);
    EXPECT_FALSE(signingKey.link);
    EXPECT_TRUE(key.mcuBootItems[1].hidden);
    EXPECT_EQ(key.mcuBootItems[1].type, QStringLiteral("Param"));
    // The link text is stored as written; `xmlLinkIRotURot` reads a leading '+' as an offset to
    // add to a linked value.
    EXPECT_EQ(key.mcuBootItems[2].link, QStringLiteral("+0"));
    // Enable 2 is what an item gets when it has no Enable element, as `EnableAndHiddenTexts`
    // checks.
    EXPECT_EQ(key.mcuBootItems[2].enable, 2);
    const McuBootItem& output = key.mcuBootItems[6];
    EXPECT_EQ(output.type, QStringLiteral("Output"));
    EXPECT_EQ(output.outputName, QStringLiteral("Output image"));
    EXPECT_EQ(output.outputDefault, QStringLiteral("build/app_signed.bin"));
    EXPECT_FALSE(output.outputValue);
    EXPECT_EQ(output.tooltip, QStringLiteral("Signed image to write"));
    EXPECT_EQ(output.enable, 0);
    // An empty capture means parsing emitted no message at all.
    EXPECT_TRUE(captured.reports().empty());
}

TEST_F(McuBootItems, GlobalParamIsNoItemAndCommentsAreSkipped)
{
    Ulkey key;
    // Comments and a processing instruction sit at the top level and inside elements; none of them
    // becomes an item, so only A, B and O remain.
    ASSERT_TRUE(parse(key, "<!-- first --><GlobalParam><!-- c --><Command>sign</Command></GlobalParam>\n"
                           "<Param><Name>A</Name><!-- c --><Default>1</Default></Param>\n"
                           "<!-- between --><?pi between?>\n"
                           "<Param><Name>B</Name><Type>File</Type><Value></Value><Default>b</Default></Param>\n"
                           "<Output><Name>O</Name></Output>\n"));
    ASSERT_EQ(key.mcuBootItems.size(), 3u);
    EXPECT_EQ(key.globalCommand, QStringLiteral("sign"));
    // A Param without a Type element takes the type "Param", while item B's `<Type>File</Type>`
    // overrides it.
    EXPECT_EQ(key.mcuBootItems[0].type, QStringLiteral("Param"));
    EXPECT_EQ(key.mcuBootItems[0].defaultValue, QStringLiteral("1"));
    // A present but empty element is an empty text, not an absent one.
    EXPECT_EQ(key.mcuBootItems[1].type, QStringLiteral("File"));
    ASSERT_TRUE(key.mcuBootItems[1].value);
    EXPECT_TRUE(key.mcuBootItems[1].value->isEmpty());
    // Item A has no Value element, so its value stays unset, unlike item B's present but empty
    // one.
    EXPECT_FALSE(key.mcuBootItems[0].value);
    EXPECT_EQ(key.mcuBootItems[2].type, QStringLiteral("Output"));
    // The GlobalParam here holds only a Command, so the linked XML and the title stay unset.
    EXPECT_FALSE(key.linkedXml);
    EXPECT_FALSE(key.globalTitle);
}

TEST_F(McuBootItems, EnableAndHiddenTexts)
{
    struct Case {
        const char* children;
        std::int32_t enable;
        bool hidden;
    };
    // Enable "0" gives 0, and any other number gives 1 (7 → 1). Text that is not a number, or no
    // text at all, gives 0. Without an Enable element the value stays 2. Only Hidden "1" sets
    // hidden.
    const Case cases[] = {
        {"<Enable>0</Enable>", 0, false},
        {"<Enable>1</Enable>", 1, false},
        {"<Enable>7</Enable>", 1, false},
        {"<Enable>abc</Enable>", 0, false},
        {"<Enable></Enable>", 0, false},
        {"", 2, false},
        {"<Hidden>1</Hidden>", 2, true},
        {"<Hidden>0</Hidden>", 2, false},
        {"<Hidden>x</Hidden>", 2, false},
        // Hidden is never set back, and a later Enable wins.
        {"<Hidden>1</Hidden><Hidden>0</Hidden><Enable>1</Enable><Enable>0</Enable>", 0, true},
    };
    for (const Case& c : cases) {
        // A fresh key per case is needed because items append across parses.
        Ulkey key;
        ASSERT_TRUE(parse(key, QByteArray("<GlobalParam/><Param><Name>P</Name>") + c.children
                                   + "<Default>d</Default></Param><Output><Name>O</Name></Output>"));
        ASSERT_EQ(key.mcuBootItems.size(), 2u);
        EXPECT_EQ(key.mcuBootItems[0].enable, c.enable) << c.children;
        EXPECT_EQ(key.mcuBootItems[0].hidden, c.hidden) << c.children;
    }
}

TEST_F(McuBootItems, ItemsAreAppendedUntilTheCallerEmptiesTheList)
{
    Ulkey key;
    const QByteArray format = "<GlobalParam/><Param><Name>A</Name></Param><Output><Name>O</Name></Output>";
    ASSERT_TRUE(parse(key, format));
    ASSERT_TRUE(parse(key, format));
    // The second parse appends to the first: 2 items + 2 items = 4, because `parseTemplateXML`
    // does not empty the list.
    EXPECT_EQ(key.mcuBootItems.size(), 4u);
}

TEST_F(McuBootItems, SchemaRefusesAnItemWithoutItsName)
{
    Ulkey key;
    const QString path = write(mcubootTemplate("<GlobalParam/><Param><Default>1</Default></Param>"
                                               "<Output><Name>O</Name></Output>"));
    // The schema needs a Name in each Param. `xmlValid` returns false and reports the error text
    // checked next.
    EXPECT_FALSE(key.xmlValid(path, mcubootSchema()));
    EXPECT_EQ(lastError(), L"Error: XML document is invalid! Please insert a valid one.");
}

TEST(McuBootPaths, ExtractPath)
{
    const QString base = QStringLiteral("/base");
    struct Case {
        const char* path;
        const char* expected;
    };
    // A path starting with '/' or with an uppercase drive letter and ":/" stays as it is. Any
    // other path becomes base + "/" + path with no normalising, so "./" and ".." are kept. A
    // lowercase drive letter or a backslash form counts as relative. An empty path gives "/base/".
    const Case cases[] = {
        {"/tmp/a.bin", "/tmp/a.bin"},
        {"C:/keys/a.pem", "C:/keys/a.pem"},
        {"a.bin", "/base/a.bin"},
        {"./a.bin", "/base/./a.bin"},
        {"../a.bin", "/base/../a.bin"},
        {"c:/a.bin", "/base/c:/a.bin"},
        {"C:\\a.bin", "/base/C:\\a.bin"},
        {"", "/base/"},
    };
    for (const Case& c : cases) {
        QString path = QString::fromUtf8(c.path);
        Ulkey::extractPath(&path, &base);
        EXPECT_EQ(path, QString::fromUtf8(c.expected)) << c.path;
    }
    QString path = QStringLiteral("a.bin");
    // A null base acts as an empty one, so "a.bin" becomes "/a.bin".
    Ulkey::extractPath(&path, nullptr);
    EXPECT_EQ(path, QStringLiteral("/a.bin"));
}

TEST(McuBootDependencies, ManageDependenciesByMode)
{
    Ulkey key;
    key.mode = 1;
    // Mode 1 wraps the text in parentheses unchanged. Mode 0 puts `dependencyPrefix` (empty here)
    // before the text: with prefix "1,", "1.0.0" gives "(1,1.0.0)". Mode 2 gives an unset result.
    EXPECT_EQ(key.ManageDependencies(QStringLiteral("1,1.0.0"), &key), QStringLiteral("(1,1.0.0)"));
    key.mode = 0;
    EXPECT_EQ(key.ManageDependencies(QStringLiteral("1.0.0"), &key), QStringLiteral("(1.0.0)"));
    key.dependencyPrefix = QStringLiteral("1,");
    EXPECT_EQ(key.ManageDependencies(QStringLiteral("1.0.0"), &key), QStringLiteral("(1,1.0.0)"));
    key.mode = 2;
    EXPECT_FALSE(key.ManageDependencies(QStringLiteral("1.0.0"), &key));
}

// Values taken from a linked ULK template.
class McuBootLinks : public TemplateTest {
protected:
    void SetUp() override
    {
        // Each entry in this linked ULK template is named by a case in
        // `ValuesTakenFromTheLinkedTemplate`. The file is written once per test, before the test
        // body runs.
        linked = write(ulkTemplate("\t\t<Info><Title>t</Title></Info>\n"
                                   "\t\t<File><Name>Key</Name><Default>keys/k.bin</Default></File>\n"
                                   "\t\t<File><Name>Valued key</Name><Value>v.der</Value><Default>d.pem</Default></File>\n"
                                   "\t\t<Data><Name>Size</Name><Width>4</Width><Default>0x02000</Default></Data>\n"
                                   "\t\t<Data><Name>Count</Name><Value>32</Value><Default>1</Default></Data>\n"
                                   "\t\t<Data><Name>Top</Name><Default>0xFFFFFFFF</Default></Data>\n"
                                   "\t\t<Data><Name>Text</Name><Default>abc</Default></Data>\n"
                                   "\t\t<Permission><Name>Perm</Name><Value>0x00FF</Value></Permission>\n"
                                   "\t\t<Permission><Name>Perm2</Name><defaultValue>0x1</defaultValue></Permission>\n"
                                   "\t\t<Permission><Name>Perm3</Name><Tooltip>t</Tooltip><Value>9</Value></Permission>\n"),
                       QStringLiteral("linked.xml"));
    }

    // The default value that `name` with `link` takes from the linked template.
    TemplateText linkedDefault(const char* name, const char* link, const char* ownDefault = "own")
    {
        Ulkey key;
        // Each call opens the linked file into a fresh key, so no state passes from one case to
        // the next.
        EXPECT_TRUE(key.openXMLLink(linked));
        McuBootItem item;
        item.name = QString::fromUtf8(name);
        item.link = QString::fromUtf8(link);
        item.defaultValue = QString::fromUtf8(ownDefault);
        // This replaces the item's default when the linked template holds an entry of the same
        // name; otherwise the item keeps its own default.
        key.xmlLinkIRotURot(&item, key.linkNode);
        return item.defaultValue;
    }

    QString linked;
};

TEST_F(McuBootLinks, ValuesTakenFromTheLinkedTemplate)
{
    struct Case {
        const char* name;
        const char* link;
        const char* expected;
    };
    // A File default changes ".bin" to ".pem", and the link "GetPublic" (case-sensitive) adds
    // "_pub": "keys/k.bin" → "keys/k_pub.pem". A File's Value wins over its Default: "v.der" →
    // "v.pem". A Data entry keeps its text unless the link starts with '+'; then the number after
    // '+' is added: 0x02000 + 0x100 = 0x2100, in lowercase hex without leading zeros. "+", "+abc"
    // and the text "abc" count as 0. The sum wraps at 32 bits: 0xFFFFFFFF + 0x10 = 0xf. "Count"
    // uses its Value: 32 + 16 = 0x30. A Permission's Value or defaultValue is taken verbatim.
    const Case cases[] = {
        {"Key", "", "keys/k.pem"},
        {"Key", "GetPublic", "keys/k_pub.pem"},
        {"Key", "getpublic", "keys/k.pem"},
        {"Valued key", "", "v.pem"},
        {"Size", "", "0x02000"},
        {"Size", "x", "0x02000"},
        {"Size", "+0x100", "0x2100"},
        {"Size", "+0X10", "0x2010"},
        {"Size", "+", "0x2000"},
        {"Size", "+abc", "0x2000"},
        {"Count", "+16", "0x30"},
        {"Top", "+1", "0x0"},
        {"Top", "+0x10", "0xf"},
        {"Text", "+1", "0x1"},
        {"Text", "", "abc"},
        {"Perm", "", "0x00FF"},
        {"Perm2", "", "0x1"},
        {"Perm3", "", "own"},
        {"Missing", "", "own"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linkedDefault(c.name, c.link), QString::fromUtf8(c.expected)) << c.name << " " << c.link;
    // Entries that are not found, and links that are not understood, emit no message.
    EXPECT_TRUE(captured.reports().empty());
}

TEST_F(McuBootLinks, OpenXMLLinkReplacesTheDocumentButNotTheItems)
{
    Ulkey key;
    ASSERT_TRUE(key.parseTemplateXML(write(mcubootTemplate("<GlobalParam/><Param><Name>A</Name></Param>"
                                                           "<Output><Name>O</Name></Output>"))));
    EXPECT_EQ(key.templateKind, 1u);
    ASSERT_TRUE(key.openXMLLink(linked));
    // `openXMLLink` replaces the loaded document, so the kind drops to 0 and the state becomes 4.
    // The items parsed earlier stay.
    EXPECT_EQ(key.templateKind, 0u);
    EXPECT_EQ(key.documentState, 4u);
    EXPECT_EQ(key.linkNode.nodeName(), QStringLiteral("Info"));
    EXPECT_EQ(key.mcuBootItems.size(), 2u);

    // A missing file or malformed XML returns false and leaves no document loaded.
    EXPECT_FALSE(key.openXMLLink(dir.filePath(QStringLiteral("absent.xml"))));
    EXPECT_FALSE(key.document);
    EXPECT_FALSE(key.openXMLLink(write("<?xml version=\"1.0\"?>\n<Root><Obdata>", QStringLiteral("bad.xml"))));
    EXPECT_FALSE(key.document);

    // A linked document whose root is not "Root" links to nothing.
    ASSERT_TRUE(key.openXMLLink(write(QByteArray(kDeclarationLine) + "<Other><Obdata><Data><Name>Size</Name>"
                                                                     "<Default>5</Default></Data></Obdata></Other>",
                                      QStringLiteral("other.xml"))));
    EXPECT_TRUE(key.linkNode.isNull());
    McuBootItem item;
    item.name = QStringLiteral("Size");
    item.defaultValue = QStringLiteral("own");
    key.xmlLinkIRotURot(&item, key.linkNode);
    EXPECT_EQ(item.defaultValue, QStringLiteral("own"));
    EXPECT_TRUE(captured.reports().empty());
}

} // namespace
