// Writing chosen values back into a ULK template by text edits.
#include "TemplateFixture.h"

namespace {

// Fixture that writes template bytes to a file, parses them into a Ulkey, applies an edit and
// saves back over the same file, so each test can compare the saved bytes or parse the file again
// through `path`.
class SaveBack : public TemplateTest {
protected:
    // Parses `content` from a file, lets `edit` change the items, saves back
    // in mode 1 and returns the file's new bytes.
    template <typename Edit>
    QByteArray saveBack(const QByteArray& content, Edit edit)
    {
        // Parsing and saving both work on a file path rather than on bytes, so the content goes to
        // disk first and `path` keeps its location for later rereads.
        path = write(content);
        Ulkey key;
        // ADD_FAILURE records a non-fatal failure; returning an empty array lets the caller's own
        // comparisons fail as well instead of editing a key that was never filled.
        if (!key.parseTemplateXML(path)) {
            ADD_FAILURE() << "template not read";
            return {};
        }
        edit(key);
        // Mode 1 sends the save to ulkTemplatePathCli, which is set to the file just parsed;
        // TargetFollowsTheMode shows that mode 0 writes ulkTemplatePath instead.
        key.mode = 1;
        key.ulkTemplatePathCli = path;
        // The key is both the object called and the argument, so the save reads its items and
        // target from the same key that was edited.
        key.saveULKeyConf(&key);
        return readAll(path);
    }

    // Location of the last file written by saveBack; each call overwrites it, so a reread after a
    // second saveBack sees that second save.
    QString path;
};

// One Data item named Size with CRLF line ends and tab indentation; tests change only its Value,
// so any other byte that differs in the saved file is a failure.
const QByteArray kItem = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Root>\r\n\t<Obdata>\r\n"
                         "\t\t<Data>\r\n\t\t\t<Name>Size</Name>\r\n\t\t\t<Value>0x10</Value>\r\n"
                         "\t\t\t<Tooltip>t</Tooltip>\r\n\t\t</Data>\r\n\t</Obdata>\r\n</Root>\r\n";

TEST_F(SaveBack, ValueReplacedInPlace)
{
    // Only the text between the Value tags may change: the expected file is the input with that
    // one substring replaced, so the CRLFs, tabs and Tooltip must come through byte for byte.
    const QByteArray saved = saveBack(kItem, [](Ulkey& key) { key.items[0].dataValue = QStringLiteral("0x2000"); });
    QByteArray expected = kItem;
    expected.replace("<Value>0x10</Value>", "<Value>0x2000</Value>");
    EXPECT_EQ(saved, expected);
    // A successful save leaves no error report behind.
    EXPECT_TRUE(captured.reports().empty());
}

TEST_F(SaveBack, UnchangedValuesLeaveTheFileByteIdentical)
{
    // Comments, odd spacing, CRLF and escaped text all stay as they were.
    const QByteArray content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- header -->\n<Root>\n<Obdata>\n"
                               "  <Data>\n    <Name>A &amp; B</Name>\n    <Value>1 &lt; 2 &amp; 3 > 0</Value>\r\n"
                               "    <Default>0</Default> <!-- note -->\n  </Data>\n"
                               "  <List><Name>L</Name>\n   <Value>x</Value>\n   <Val>x</Val></List>\n"
                               "  <Text><Name>T</Name><Value>pw</Value></Text>\n"
                               "</Obdata>\n</Root>\n";
    // With nothing edited the saved file must equal the input exactly, including the comments, the
    // entity-escaped text, the bare '>' and the mix of LF and CRLF, so untouched bytes have to
    // come out as they went in.
    EXPECT_EQ(saveBack(content, [](Ulkey&) {}), content);
    // The same byte-for-byte check on the sample template.
    EXPECT_EQ(saveBack(readAll(sampleTemplate("ulk-template.xml")), [](Ulkey&) {}),
              readAll(sampleTemplate("ulk-template.xml")));
    EXPECT_TRUE(captured.reports().empty());
}

TEST_F(SaveBack, MissingValueIsInsertedBeforeTheNextElement)
{
    // The File item has a Default but no Value, and the Output item has nothing but its Name, so
    // both saves must insert a new Value element.
    const QByteArray content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<Obdata>\n\t\t<File>\n"
                               "\t\t\t<Name>Key</Name>\n\t\t\t<Default>k.pem</Default>\n\t\t</File>\n"
                               "\t\t<Output>\n\t\t\t<Name>Out</Name>\n\t\t</Output>\n\t</Obdata>\n</Root>\n";
    const QByteArray saved = saveBack(content, [](Ulkey& key) {
        key.items[0].fileValue = QStringLiteral("other.pem");
        key.items[1].outputValue = QStringLiteral("o.ulk");
    });
    QByteArray expected = content;
    // The inserted Value goes before the Default line and takes over its indentation of three
    // tabs; it is followed by "\r\n\t\t", so the Default ends up indented by two tabs.
    expected.replace("\t\t\t<Default>k.pem", "\t\t\t<Value>other.pem</Value>\r\n\t\t<Default>k.pem");
    // The Name is the item's last child: the Value goes before its end tag.
    expected.replace("<Name>Out</Name>\n\t\t</Output>", "<Name>Out</Name>\n\t\t<Value>o.ulk</Value>\r\n\t\t</Output>");
    // The whole file is compared, so nothing other than the two insertions may change.
    EXPECT_EQ(saved, expected);
}

TEST_F(SaveBack, EveryKindButTextWritesItsValue)
{
    // Items are indexed in document order: 0 Data, 1 Permission, 2 Bool, 3 List, 4 File, 5 Output,
    // 6 and 7 Text.
    const QByteArray content = ulkTemplate(
        "<Data><Name>D</Name>\n<Value>0</Value></Data>\n<Permission><Name>P</Name>\n<Value>0</Value></Permission>\n"
        "<Bool><Name>B</Name>\n<Value>0</Value></Bool>\n<List><Name>L</Name>\n<Value>0</Value></List>\n"
        "<File><Name>F</Name>\n<Value>0</Value></File>\n<Output><Name>O</Name>\n<Value>0</Value></Output>\n"
        "<Text><Name>T</Name>\n<Value>old</Value></Text>\n<Text><Name>T2</Name>\n<Tooltip>x</Tooltip></Text>\n");
    const QByteArray saved = saveBack(content, [](Ulkey& key) {
        key.items[0].dataValue = QStringLiteral("1");
        key.items[1].permValue = QStringLiteral("2");
        key.items[2].boolValue = QStringLiteral("3");
        key.items[3].listValue = QStringLiteral("4");
        key.items[4].fileValue = QStringLiteral("5");
        key.items[5].outputValue = QStringLiteral("6");
        // Both Text items get a value that must never reach the file: item 6 keeps "old" and item
        // 7 still has no Value afterwards.
        key.items[6].textValue = QStringLiteral("secret");
        key.items[7].textValue = QStringLiteral("secret");
    });
    Ulkey reread;
    ASSERT_TRUE(reread.parseTemplateXML(path));
    EXPECT_EQ(*reread.items[0].dataValue, "1");
    EXPECT_EQ(*reread.items[1].permValue, "2");
    EXPECT_EQ(*reread.items[2].boolValue, "3");
    EXPECT_EQ(*reread.items[3].listValue, "4");
    EXPECT_EQ(*reread.items[4].fileValue, "5");
    EXPECT_EQ(*reread.items[5].outputValue, "6");
    EXPECT_EQ(*reread.items[6].textValue, "old");
    EXPECT_FALSE(reread.items[7].textValue);
    // The secret may appear neither in the saved bytes nor in the text of any captured message, so
    // the save must not echo a Text value in what it reports.
    EXPECT_FALSE(saved.contains("secret"));
    for (const CapturedMessage& m : captured.messages())
        EXPECT_EQ(m.text.find(L"secret"), std::wstring::npos);
}

TEST_F(SaveBack, ItemsOfDifferentKindsSharingANameKeepTheirOwnValues)
{
    // Each value goes to its own item, found by kind and position; a List,
    // File or Permission named like a Data item never writes into the Data
    // item, whichever comes first.
    const QByteArray content = ulkTemplate("<Info><Title>X</Title></Info>\n<Hash/>\n"
                                           "<List><Name>X</Name>\n<Default>0</Default></List>\n"
                                           "<Data><Name>X</Name>\n<Value>0</Value></Data>\n<DA/>\n"
                                           "<Bool><Name>X</Name>\n<Value>0</Value></Bool>\n"
                                           "<File><Name>X</Name>\n<Default>k.bin</Default></File>\n"
                                           "<Permission><Name>X</Name>\n<Value>0</Value></Permission>\n");
    // Info, Hash and DA are not counted as items here, so the indexes are 0 List, 1 Data, 2 Bool,
    // 3 File and 4 Permission, all named X.
    const QByteArray saved = saveBack(content, [](Ulkey& key) {
        key.items[0].listValue = QStringLiteral("1");
        key.items[1].dataValue = QStringLiteral("2");
        key.items[2].boolValue = QStringLiteral("3");
        key.items[3].fileValue = QStringLiteral("4");
        key.items[4].permValue = QStringLiteral("5");
    });
    QByteArray expected = content;
    // The List and File items have no Value, so one is inserted before their Default; the Data,
    // Bool and Permission values are replaced where they stand.
    expected.replace("<List><Name>X</Name>\n<Default>", "<List><Name>X</Name>\n<Value>1</Value>\r\n\t\t<Default>");
    expected.replace("<Data><Name>X</Name>\n<Value>0</Value>", "<Data><Name>X</Name>\n<Value>2</Value>");
    expected.replace("<Bool><Name>X</Name>\n<Value>0</Value>", "<Bool><Name>X</Name>\n<Value>3</Value>");
    expected.replace("<File><Name>X</Name>\n<Default>", "<File><Name>X</Name>\n<Value>4</Value>\r\n\t\t<Default>");
    expected.replace("<Permission><Name>X</Name>\n<Value>0</Value>", "<Permission><Name>X</Name>\n<Value>5</Value>");
    EXPECT_EQ(saved, expected);
    Ulkey reread;
    ASSERT_TRUE(reread.parseTemplateXML(path));
    EXPECT_EQ(*reread.items[0].listValue, "1");
    EXPECT_EQ(*reread.items[1].dataValue, "2");
    EXPECT_EQ(*reread.items[4].permValue, "5");
}

TEST_F(SaveBack, ManyItemsInOnePass)
{
    // Every item of a large template gets its own value (the edit is one
    // pass over the template, whatever the number of items).
    QByteArray items;
    // 3000 List items named L0 to L2999, none with a Value, so the save has to insert one Value
    // per item and each must land on the item it belongs to.
    for (int i = 0; i < 3000; ++i)
        items += "<List><Name>L" + QByteArray::number(i) + "</Name>\n<Default>0</Default></List>\n";
    const QByteArray saved = saveBack(ulkTemplate(items), [](Ulkey& key) {
        for (std::size_t i = 0; i < key.items.size(); ++i)
            key.items[i].listValue = QString::number(i);
    });
    Ulkey reread;
    ASSERT_TRUE(reread.parseTemplateXML(path));
    ASSERT_EQ(reread.items.size(), 3000u);
    for (std::size_t i = 0; i < reread.items.size(); ++i)
        ASSERT_EQ(reread.items[i].listValue.value_or(QString()), QString::number(i)) << i;
}

TEST_F(SaveBack, AbsentValuesAndUnknownNamesAreSkipped)
{
    // A has only a Default, while B already has a Value.
    const QByteArray content = ulkTemplate("<Data><Name>A</Name>\n<Default>0</Default></Data>\n"
                                           "<Data><Name>B</Name>\n<Value>0</Value></Data>\n");
    const QByteArray saved = saveBack(content, [](Ulkey& key) {
        // After the rename no Name element matches item 0, so its value 7 is dropped rather than
        // written anywhere.
        key.items[0].dataName = QStringLiteral("Renamed"); // no such Name element
        key.items[0].dataValue = QStringLiteral("7");
        key.items[1].dataValue = QStringLiteral("8");
        // An item with no name, appended after parsing, is skipped too; the only change in the
        // file is B's Value becoming 8.
        ObDataItem nameless;
        nameless.kind = QStringLiteral("Data");
        nameless.dataValue = QStringLiteral("9");
        key.items.push_back(nameless);
    });
    QByteArray expected = content;
    expected.replace("<Name>B</Name>\n<Value>0</Value>", "<Name>B</Name>\n<Value>8</Value>");
    EXPECT_EQ(saved, expected);
}

TEST_F(SaveBack, SpecialCharactersAreEscaped)
{
    // The value holds '<', '&', the sequence "]]>", a double quote and an apostrophe.
    const QString value = QStringLiteral("a<b&c]]>d\"e'");
    const QByteArray saved = saveBack(kItem, [&](Ulkey& key) { key.items[0].dataValue = value; });
    // Only '<', '&' and the '>' of "]]>" are escaped; quotes are left as they are, and the reread
    // must give back the original string unchanged.
    EXPECT_TRUE(saved.contains("<Value>a&lt;b&amp;c]]&gt;d\"e'</Value>"));
    Ulkey reread;
    ASSERT_TRUE(reread.parseTemplateXML(path));
    EXPECT_EQ(*reread.items[0].dataValue, value);
}

TEST_F(SaveBack, NamesWithSpecialCharactersAreFound)
{
    // The Name is stored escaped in the file, so matching has to compare the decoded text "A & B"
    // with the item's name.
    const QByteArray content = ulkTemplate("<Data><Name>A &amp; B</Name>\n<Value>0</Value></Data>\n");
    const QByteArray saved = saveBack(content, [](Ulkey& key) { key.items[0].dataValue = QStringLiteral("1"); });
    EXPECT_TRUE(saved.contains("<Name>A &amp; B</Name>\n<Value>1</Value>"));
}

TEST_F(SaveBack, ElementsWithoutLineBreaksAreEditedInPlace)
{
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"<Data><Name>A</Name><Value>0</Value><Tooltip>t</Tooltip></Data>",
         "<Data><Name>A</Name><Value>5</Value><Tooltip>t</Tooltip></Data>"},
        {"<Data><Name>A</Name>\n<Value>0</Value></Data>", "<Data><Name>A</Name>\n<Value>5</Value></Data>"},
        {"<Data><Name>A</Name><Value/></Data>", "<Data><Name>A</Name><Value>5</Value></Data>"},
        {"<Data><Name>A</Name><Value></Value></Data>", "<Data><Name>A</Name><Value>5</Value></Data>"},
        {"<Data><Name>A</Name></Data>", "<Data><Name>A</Name><Value>5</Value>\r\n\t\t</Data>"},
    };
    // Each layout is saved on its own; the last case has no Value, so one is inserted before the
    // Data end tag and followed by "\r\n\t\t".
    for (const auto& c : cases) {
        const QByteArray saved =
            saveBack(ulkTemplate(c.before), [](Ulkey& key) { key.items[0].dataValue = QStringLiteral("5"); });
        EXPECT_EQ(saved, ulkTemplate(c.after)) << c.before;
    }
}

TEST_F(SaveBack, EditStaysInsideTheItemsOwnValue)
{
    // Only the item's Value changes, wherever it stands among the item's
    // children; self-closing neighbours and comments are whole nodes.
    const struct {
        const char* what;
        const char* before;
        const char* after;
    } cases[] = {
        {"self-closing element after Name", "<Data><Name>A</Name><Reserved/><Value>0</Value></Data>",
         "<Data><Name>A</Name><Reserved/><Value>5</Value></Data>"},
        {"self-closing element, no Value", "<Data><Name>A</Name><Tooltip/><Default>0</Default></Data>",
         "<Data><Name>A</Name><Value>5</Value>\r\n\t\t<Tooltip/><Default>0</Default></Data>"},
        {"Value further down", "<Data><Name>A</Name>\n<Width>4</Width>\n<Value>0</Value></Data>",
         "<Data><Name>A</Name>\n<Width>4</Width>\n<Value>5</Value></Data>"},
        {"Value before Name", "<Data><Value>0</Value><Name>A</Name><Width>4</Width></Data>",
         "<Data><Value>5</Value><Name>A</Name><Width>4</Width></Data>"},
        {"repeated Value: the one read wins", "<Data><Name>A</Name><Value>0</Value><Width>4</Width><Value>1</Value></Data>",
         "<Data><Name>A</Name><Value>0</Value><Width>4</Width><Value>5</Value></Data>"},
        {"comment after Name holding a Value",
         "<Data><Name>A</Name><!-- <Value>1.0.0</Value> was the old choice --><Default>0</Default></Data>",
         "<Data><Name>A</Name><Value>5</Value>\r\n\t\t<!-- <Value>1.0.0</Value> was the old choice --><Default>0</Default></Data>"},
        {"comment before the Value", "<Data><Name>A</Name>\n<!-- <Value> </old> <Value> -->\n<Value>0</Value></Data>",
         "<Data><Name>A</Name>\n<!-- <Value> </old> <Value> -->\n<Value>5</Value></Data>"},
        {"Name inside a comment is no item",
         "<!-- <Data><Name>A</Name><Value>0</Value></Data> --><Data><Name>A</Name><Value>0</Value></Data>",
         "<!-- <Data><Name>A</Name><Value>0</Value></Data> --><Data><Name>A</Name><Value>5</Value></Data>"},
        {"CDATA and attributes hold no markup",
         "<Data note=\"/>\"><Name>A</Name><Tooltip><![CDATA[<Value>x</Value>]]></Tooltip><Value>0</Value></Data>",
         "<Data note=\"/>\"><Name>A</Name><Tooltip><![CDATA[<Value>x</Value>]]></Tooltip><Value>5</Value></Data>"},
    };
    // Each case is checked three ways: the exact bytes after one save, a second save that must
    // change nothing, and a reread of the value.
    for (const auto& c : cases) {
        const QByteArray saved =
            saveBack(ulkTemplate(c.before), [](Ulkey& key) { key.items[0].dataValue = QStringLiteral("5"); });
        EXPECT_EQ(saved, ulkTemplate(c.after)) << c.what;
        // A second save finds the value in place and changes nothing.
        EXPECT_EQ(saveBack(saved, [](Ulkey& key) { key.items[0].dataValue = QStringLiteral("5"); }), saved)
            << c.what;
        // The reread must give "5"; in the repeated-Value case this shows the parser takes the
        // last Value, the same one the save edited.
        Ulkey reread;
        ASSERT_TRUE(reread.parseTemplateXML(path)) << c.what;
        EXPECT_EQ(reread.items[0].dataValue, QStringLiteral("5")) << c.what;
    }
    EXPECT_TRUE(captured.reports().empty());
}

TEST_F(SaveBack, FileKeepsItsHashMarker)
{
    // A File item with a self-closing Hash marker standing between its Name and its Value.
    const QByteArray content = ulkTemplate("\t\t<File>\n\t\t\t<Name>Key</Name>\n\t\t\t<Hash/>\n"
                                           "\t\t\t<Value>old.pem</Value>\n\t\t</File>\n");
    const QByteArray saved = saveBack(content, [](Ulkey& key) { key.items[0].fileValue = QStringLiteral("new.pem"); });
    QByteArray expected = content;
    expected.replace("old.pem", "new.pem");
    EXPECT_EQ(saved, expected);
    Ulkey reread;
    // The result must still validate against the schema, and the Hash marker must still be read as
    // fileHash once the value changes.
    ASSERT_TRUE(reread.xmlValid(path, ulkSchema()));
    ASSERT_TRUE(reread.parseTemplateXML(path));
    EXPECT_TRUE(reread.items[0].fileHash);
    EXPECT_EQ(reread.items[0].fileValue, QStringLiteral("new.pem"));
}

TEST_F(SaveBack, ValueWithACharacterXmlCannotHoldIsRefused)
{
    // Three characters XML 1.0 cannot hold: the control character U+0001, the noncharacter U+FFFE
    // and a lone high surrogate U+D800.
    for (const QString& bad : {QStringLiteral("a\x01" "b"), QString(QChar(0xFFFE)), QString(QChar(0xD800))}) {
        // The capture is cleared so that each bad value's report is checked on its own.
        captured.clear();
        const QByteArray saved = saveBack(kItem, [&](Ulkey& key) { key.items[0].dataValue = bad; });
        // A refused value leaves the file untouched and produces exactly one error report naming
        // the item Size; the expected text ends with a space and a newline.
        EXPECT_EQ(saved, kItem);
        EXPECT_EQ(captured.reports(),
                  (std::vector<CapturedMessage>{errorMessage(
                      L"The value of Size holds a character that an XML template cannot hold; the template is not saved \n")}));
    }
    // Tab, line breaks and characters beyond the basic plane are fine.
    const QString good = QStringLiteral("a\tb\r\nc ") + QString::fromUcs4(U"\U0001F600");
    // Tab, CR, LF, a space and an emoji stored as a surrogate pair must all save, validate and
    // parse back; only the leading "a\tb" is compared.
    saveBack(kItem, [&](Ulkey& key) { key.items[0].dataValue = good; });
    Ulkey reread;
    ASSERT_TRUE(reread.xmlValid(path, ulkSchema()));
    ASSERT_TRUE(reread.parseTemplateXML(path));
    EXPECT_TRUE(reread.items[0].dataValue->startsWith(QStringLiteral("a\tb")));
}

TEST_F(SaveBack, TargetFollowsTheMode)
{
    // Both files are written again at the start of each loop pass, so each mode starts from an
    // untouched kItem.
    const QString cli = write(kItem, QStringLiteral("cli.xml"));
    const QString page = write(kItem, QStringLiteral("page.xml"));
    for (std::uint32_t mode : {0u, 1u}) {
        write(kItem, QStringLiteral("cli.xml"));
        write(kItem, QStringLiteral("page.xml"));
        Ulkey key;
        ASSERT_TRUE(key.parseTemplateXML(cli));
        key.items[0].dataValue = QStringLiteral("0x99");
        key.mode = mode;
        key.ulkTemplatePathCli = cli;
        key.ulkTemplatePath = page;
        key.saveULKeyConf(&key);
        // Mode 1 writes only ulkTemplatePathCli and mode 0 writes only ulkTemplatePath; the other
        // file must keep its old value.
        EXPECT_EQ(readAll(cli).contains("0x99"), mode == 1);
        EXPECT_EQ(readAll(page).contains("0x99"), mode == 0);
    }
    // Without a target, or with one that cannot be read, nothing happens.
    Ulkey key;
    // Mode 0 with no ulkTemplatePath set gives the save nothing to write.
    key.mode = 0;
    key.saveULKeyConf(&key);
    key.mode = 1;
    // A target that does not exist is neither created nor reported as an error.
    key.ulkTemplatePathCli = dir.filePath(QStringLiteral("absent.xml"));
    key.saveULKeyConf(&key);
    EXPECT_FALSE(QFile::exists(key.ulkTemplatePathCli));
    EXPECT_TRUE(captured.reports().empty());
}

TEST_F(SaveBack, SampleTemplateRoundTrip)
{
    const QByteArray original = readAll(sampleTemplate("ulk-template.xml"));
    const QByteArray saved = saveBack(original, [](Ulkey& key) {
        for (ObDataItem& item : key.items) {
            // Data items without a Value receive their default, so after the save every Data item
            // must read back equal to its default.
            if (item.kind == QLatin1String("Data") && !item.dataValue)
                item.dataValue = item.dataDefault;
            if (item.kind == QLatin1String("Text"))
                item.textValue = QStringLiteral("password1");
            if (item.kind == QLatin1String("Output"))
                item.outputValue = QStringLiteral("out/keys.ulk");
        }
    });
    Ulkey reread;
    ASSERT_TRUE(reread.xmlValid(path, ulkSchema()));
    ASSERT_TRUE(reread.parseTemplateXML(path));
    // The reread key must also pass xmlCheck, on top of schema validation and parsing.
    ASSERT_TRUE(reread.xmlCheck(&reread));
    for (const ObDataItem& item : reread.items) {
        if (item.kind == QLatin1String("Data")) {
            EXPECT_EQ(item.dataValue, item.dataDefault);
        }
        if (item.kind == QLatin1String("Text")) {
            EXPECT_FALSE(item.textValue);
        }
    }
    EXPECT_FALSE(saved.contains("password1"));
    // Every line of the original is still there, in order (an inserted
    // Value takes over the indentation of the line it precedes).
    const QList<QByteArray> lines = original.split('\n');
    // from moves past each match, so the original lines must appear in the same order; comparing
    // trimmed lines lets a line be found after an inserted Value took over its indentation, for
    // example "\t\t\t<Default>" becoming "\t\t<Default>".
    int from = 0;
    for (const QByteArray& untrimmed : lines) {
        const QByteArray line = untrimmed.trimmed();
        const int at = saved.indexOf(line, from);
        ASSERT_GE(at, 0) << line.constData();
        // An empty trimmed line matches at from itself, so blank lines never fail the check.
        from = at + line.size();
    }
}

} // namespace
