// The debug-authentication certificate template reader: schema check,
// document state and the items with their regions and bits.
#include "PrepGenCertifDA.h"
#include "TemplateFixture.h"
#include "ToolStandIn.h"

namespace {

QByteArray certifTemplate(const QByteArray& items)
{
    return QByteArray(kDeclarationLine) + "<Root>\n" + items + "</Root>\n";
}

std::vector<std::string> texts(const std::vector<QString>& list)
{
    std::vector<std::string> out;
    for (const QString& text : list)
        out.push_back(text.toStdString());
    return out;
}

std::string textOf(const TemplateText& text)
{
    return text ? text->toStdString() : "<absent>";
}

// "name|hidden|toolTip" of a region.
std::string regionText(const regionDA& region)
{
    return textOf(region.name) + "|" + textOf(region.hidden) + "|" + textOf(region.toolTip);
}

// "name|bitOffset|bitWidth|values" of each bit of a region, values joined
// by commas.
std::vector<std::string> bitTexts(const regionDA& region)
{
    std::vector<std::string> out;
    for (const Biit& bit : region.bits) {
        std::string values;
        for (const std::string& value : texts(bit.values))
            values += (values.empty() ? "" : ",") + value;
        out.push_back(textOf(bit.name) + "|" + textOf(bit.bitOffset) + "|" + textOf(bit.bitWidth) + "|"
                      + values);
    }
    return out;
}

class CertifTemplate : public TemplateTest {
protected:
    // Parses `items` wrapped in Root on a fresh reader.
    PrepGenCertifDA& parse(const QByteArray& items)
    {
        EXPECT_TRUE(reader.parseTemplateXML(write(certifTemplate(items))));
        return reader;
    }

    PrepGenCertifDA reader;
};

// --- schema check -------------------------------------------------------------

struct ValidityCase {
    const char* name;
    QByteArray content;
    bool valid;
    const wchar_t* error; // the one message, when refused
};

void PrintTo(const ValidityCase& c, std::ostream* os)
{
    *os << c.name;
}

class CertifValidity : public TemplateTest, public ::testing::WithParamInterface<ValidityCase> {};

TEST_P(CertifValidity, AcceptsOrRefusesWithOneMessage)
{
    const ValidityCase& c = GetParam();
    PrepGenCertifDA reader;
    EXPECT_EQ(reader.xmlValid(write(c.content)), c.valid);
    if (c.valid)
        EXPECT_TRUE(captured.messages().empty());
    else
        EXPECT_EQ(captured.messages(), std::vector<CapturedMessage>{errorMessage(c.error)});
}

const wchar_t* const kVersionMissed = L"XML document is invalid! xml version is missed";
const wchar_t* const kInvalid = L"XML document is invalid! Please insert a valid one.";
const QByteArray kKeyItem = "<issuer_key><Key>k.pem</Key></issuer_key>\n";

INSTANTIATE_TEST_SUITE_P(
    Templates, CertifValidity,
    ::testing::Values(
        ValidityCase{"sample", readAll(sampleTemplate("certificate-template.xml")), true, nullptr},
        ValidityCase{"one item", certifTemplate(kKeyItem), true, nullptr},
        ValidityCase{"standalone declaration",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Root>" + kKeyItem
                         + "</Root>\n",
                     false, kVersionMissed},
        ValidityCase{"single quotes", "<?xml version='1.0' encoding='UTF-8'?>\n<Root>" + kKeyItem + "</Root>\n",
                     false, kVersionMissed},
        ValidityCase{"declaration on line 2", "\n" + certifTemplate(kKeyItem), false, kVersionMissed},
        ValidityCase{"no declaration", "<Root>" + kKeyItem + "</Root>\n", false, kVersionMissed},
        ValidityCase{"empty file", "", false, kVersionMissed},
        ValidityCase{"declaration and Root on line 1",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root>" + kKeyItem + "</Root>\n", false,
                     kInvalid},
        ValidityCase{"root not Root", QByteArray(kDeclarationLine) + "<Other>" + kKeyItem + "</Other>\n",
                     false, kInvalid},
        ValidityCase{"unknown item", certifTemplate("<debug_port><Value>1</Value></debug_port>\n"), false,
                     kInvalid},
        // Children are recognised in any order, and none is required.
        ValidityCase{"key item without Key", certifTemplate("<issuer_key><Hidden>0</Hidden></issuer_key>\n"),
                     true, nullptr},
        ValidityCase{"Hidden before Key", certifTemplate("<issuer_key><Hidden>0</Hidden><Key>k</Key></issuer_key>\n"),
                     true, nullptr},
        ValidityCase{"ToolTip before Values",
                     certifTemplate("<role><ToolTip>t</ToolTip><Values><Val>ROOT</Val></Values><Hidden>0</Hidden>"
                                    "<Values><Val>LEAF</Val></Values></role>\n"),
                     true, nullptr},
        ValidityCase{"Hidden before Value and Default",
                     certifTemplate("<soc_id><Hidden>1</Hidden><Value>0</Value></soc_id>"
                                    "<soc_class><ToolTip>t</ToolTip><Default>1</Default></soc_class>\n"),
                     true, nullptr},
        ValidityCase{"life cycle Name after its Values",
                     certifTemplate("<PSA_security_lifecycle_state><Values><Val>SECURED</Val></Values><Default>SECURED"
                                    "</Default><Name>lc</Name></PSA_security_lifecycle_state>\n"),
                     true, nullptr},
        ValidityCase{"region before NBit, Name after Bit, BitOffset before Name",
                     certifTemplate("<permissions_mask><region><Hidden>0</Hidden><Bit><BitOffset>0</BitOffset>"
                                    "<Values><Val>on</Val></Values><Name>b</Name><BitWidth>1</BitWidth></Bit>"
                                    "<Name>r</Name></region><NBit>8</NBit></permissions_mask>\n"),
                     true, nullptr},
        ValidityCase{"unknown child of an item",
                     certifTemplate("<issuer_key><Key>k</Key><Value>v</Value></issuer_key>\n"), false, kInvalid},
        ValidityCase{"Val outside Values",
                     certifTemplate("<permissions_mask><region><Bit><Val>on</Val></Bit></region></permissions_mask>\n"),
                     false, kInvalid},
        ValidityCase{"empty Root", certifTemplate(""), false, kInvalid},
        ValidityCase{"not well-formed", certifTemplate("<role><Values></role>\n"), false, kInvalid}),
    caseName<ValidityCase>);

TEST_F(CertifTemplate, MissingTemplateFailsTheDeclarationTest)
{
    EXPECT_FALSE(reader.xmlValid(dir.filePath(QStringLiteral("absent.xml"))));
    EXPECT_EQ(captured.messages(), std::vector<CapturedMessage>{errorMessage(kVersionMissed)});
}

TEST_F(CertifTemplate, MissingSchemaIsReportedWithItsPath)
{
    const QString schema = shippedSchema("PrototypeGenCertif.xsd");
    InstalledFileChange aside(schema, InstalledFileChange::Remove);
    EXPECT_FALSE(reader.xmlValid(sampleTemplate("certificate-template.xml")));
    EXPECT_EQ(captured.messages(),
              std::vector<CapturedMessage>{errorMessage(
                  L"The XML Template file \" " + schema.toStdWString()
                  + L" \" is missing! Please check your Quillon installation folder.")});
}

// --- document state -----------------------------------------------------------

TEST_F(CertifTemplate, NewReaderHoldsNothing)
{
    EXPECT_FALSE(reader.document);
    EXPECT_TRUE(reader.items.empty());
    EXPECT_EQ(reader.documentState, 0u);
    EXPECT_TRUE(reader.root.isNull());
    EXPECT_EQ(reader.signProcess.state(), QProcess::NotRunning);
    EXPECT_EQ(reader.chainProcess.state(), QProcess::NotRunning);
    EXPECT_TRUE(reader.GetDAdataNode().isNull());
}

struct StateCase {
    const char* name;
    QByteArray content;
    std::uint32_t state;
};

class CertifDocumentState : public TemplateTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(CertifDocumentState, ParsesWithoutItemsUnlessTheDocumentElementIsRoot)
{
    const StateCase& c = GetParam();
    PrepGenCertifDA reader;
    EXPECT_TRUE(reader.parseTemplateXML(write(c.content)));
    EXPECT_EQ(reader.documentState, c.state);
    EXPECT_EQ(reader.items.empty(), c.state != 4);
    EXPECT_EQ(reader.GetDAdataNode().isNull(), c.state != 4);
    EXPECT_TRUE(captured.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Documents, CertifDocumentState,
    ::testing::Values(StateCase{"Root", certifTemplate(kKeyItem), 4},
                      StateCase{"Other", QByteArray(kDeclarationLine) + "<Other>" + kKeyItem + "</Other>\n", 3},
                      // Comments and processing instructions before it do
                      // not hide the document element.
                      StateCase{"comment first",
                                QByteArray(kDeclarationLine) + "<!-- c --><?pi x?><Root>" + kKeyItem + "</Root>\n", 4},
                      StateCase{"no declaration", "<Root>" + kKeyItem + "</Root>\n", 4}),
    caseName<StateCase>);

TEST_F(CertifTemplate, UnreadableTemplatesFailSilentlyWithoutDocument)
{
    EXPECT_FALSE(reader.parseTemplateXML(dir.filePath(QStringLiteral("absent.xml"))));
    EXPECT_FALSE(reader.document);
    reader.parseTemplateXML(write(certifTemplate(kKeyItem)));
    ASSERT_TRUE(reader.document);
    EXPECT_FALSE(reader.parseTemplateXML(write(certifTemplate("<role><Values></role>\n"))));
    EXPECT_FALSE(reader.document);
    EXPECT_TRUE(captured.messages().empty());
}

// --- items --------------------------------------------------------------------

TEST_F(CertifTemplate, SampleTemplateGivesEveryItemInOrder)
{
    ASSERT_TRUE(reader.parseTemplateXML(sampleTemplate("certificate-template.xml")));
    std::vector<std::string> kinds;
    for (const YmlDataItem& item : reader.items)
        kinds.push_back(textOf(item.kind));
    EXPECT_EQ(kinds, (std::vector<std::string>{"issuer_key", "subject_key", "role", "usage",
                                                "PSA_security_lifecycle_state",
                                                "IMPLEMENTATION_DEFINED_state", "oem_constraint",
                                                "soc_id", "soc_class", "permissions_mask"}));
    const auto& items = reader.items;
    EXPECT_EQ(textOf(items[0].issuerKey), "keys/issuer.pem");
    EXPECT_EQ(textOf(items[0].issuerKeyHidden), "0");
    EXPECT_EQ(textOf(items[0].issuerKeyToolTip), "Private key of the certificate issuer");
    EXPECT_EQ(textOf(items[1].subjectKey), "keys/subject_pub.pem");
    EXPECT_EQ(texts(items[2].roleValues), (std::vector<std::string>{"ROOT", "INTERMEDIATE", "LEAF"}));
    EXPECT_EQ(texts(items[3].usageValues), (std::vector<std::string>{"STANDARD", "RMA"}));
    EXPECT_EQ(textOf(items[3].usageHidden), "<absent>");
    EXPECT_EQ(textOf(items[4].lifecycleName), "Life cycle");
    EXPECT_EQ(textOf(items[4].lifecycleDefault), "SECURED");
    EXPECT_EQ(items[4].lifecycleValues.size(), 7u);
    EXPECT_EQ(textOf(items[5].implementationValue), "0");
    EXPECT_EQ(textOf(items[5].implementationHidden), "1");
    EXPECT_EQ(textOf(items[6].oemConstraintValue), "0x0");
    EXPECT_EQ(textOf(items[7].socIdValue), "00000000000000000000000000000000");
    EXPECT_EQ(textOf(items[8].socClassDefault), "0x00000482");
    EXPECT_EQ(textOf(items[9].nBit), "128");
    ASSERT_EQ(items[9].regions.size(), 2u);
    EXPECT_EQ(regionText(items[9].regions[0]), "Debug access|<absent>|Debug ports opened after authentication");
    EXPECT_EQ(bitTexts(items[9].regions[0]),
              (std::vector<std::string>{"Secure debug|0|1|0,1", "Non-secure debug|1|1|0,1"}));
    EXPECT_EQ(regionText(items[9].regions[1]), "Reserved|1|<absent>");
    EXPECT_EQ(bitTexts(items[9].regions[1]), std::vector<std::string>{"Reserved bits|2|126|"});
}

// Every field of every item element, with the other elements' fields
// absent.
TEST_F(CertifTemplate, EachElementFillsOnlyItsOwnFields)
{
    parse("<issuer_key><ToolTip>it</ToolTip><Hidden>ih</Hidden><Key>ik</Key></issuer_key>\n"
          "<subject_key><Key>sk</Key><Hidden>sh</Hidden><ToolTip>st</ToolTip></subject_key>\n"
          "<role><Values><Val>ROOT</Val></Values><Hidden>rh</Hidden><ToolTip>rt</ToolTip></role>\n"
          "<usage><Values><Val>RMA</Val></Values><Hidden>uh</Hidden><ToolTip>ut</ToolTip></usage>\n"
          "<PSA_security_lifecycle_state><Name>ln</Name><Default>ld</Default><Hidden>lh</Hidden>"
          "<ToolTip>lt</ToolTip><Values><Val>UNKNOWN</Val></Values></PSA_security_lifecycle_state>\n"
          "<IMPLEMENTATION_DEFINED_state><Value>iv</Value><Hidden>ih2</Hidden><ToolTip>it2</ToolTip>"
          "</IMPLEMENTATION_DEFINED_state>\n"
          "<oem_constraint><Value>ov</Value><Hidden>oh</Hidden><ToolTip>ot</ToolTip></oem_constraint>\n"
          "<soc_id><Value>sv</Value><Hidden>sh2</Hidden><ToolTip>st2</ToolTip></soc_id>\n"
          "<soc_class><Default>cd</Default><Hidden>ch</Hidden><ToolTip>ct</ToolTip></soc_class>\n");
    ASSERT_EQ(reader.items.size(), 9u);
    using Y = YmlDataItem;
    const std::vector<TemplateText Y::*> all = {
        &Y::issuerKey, &Y::issuerKeyHidden, &Y::issuerKeyToolTip, &Y::subjectKey, &Y::subjectKeyHidden,
        &Y::subjectKeyToolTip, &Y::roleHidden, &Y::roleToolTip, &Y::usageHidden, &Y::usageToolTip,
        &Y::lifecycleName, &Y::lifecycleDefault, &Y::lifecycleHidden, &Y::lifecycleToolTip,
        &Y::implementationValue, &Y::implementationHidden, &Y::implementationToolTip,
        &Y::oemConstraintValue, &Y::oemConstraintHidden, &Y::oemConstraintToolTip, &Y::socIdValue,
        &Y::socIdHidden, &Y::socIdToolTip, &Y::socClassDefault, &Y::socClassHidden, &Y::socClassToolTip,
        &Y::nBit};
    // The texts each item holds, by field.
    const std::vector<std::vector<std::pair<TemplateText Y::*, const char*>>> expected = {
        {{&Y::issuerKey, "ik"}, {&Y::issuerKeyHidden, "ih"}, {&Y::issuerKeyToolTip, "it"}},
        {{&Y::subjectKey, "sk"}, {&Y::subjectKeyHidden, "sh"}, {&Y::subjectKeyToolTip, "st"}},
        {{&Y::roleHidden, "rh"}, {&Y::roleToolTip, "rt"}},
        {{&Y::usageHidden, "uh"}, {&Y::usageToolTip, "ut"}},
        {{&Y::lifecycleName, "ln"}, {&Y::lifecycleDefault, "ld"}, {&Y::lifecycleHidden, "lh"},
         {&Y::lifecycleToolTip, "lt"}},
        {{&Y::implementationValue, "iv"}, {&Y::implementationHidden, "ih2"},
         {&Y::implementationToolTip, "it2"}},
        {{&Y::oemConstraintValue, "ov"}, {&Y::oemConstraintHidden, "oh"}, {&Y::oemConstraintToolTip, "ot"}},
        {{&Y::socIdValue, "sv"}, {&Y::socIdHidden, "sh2"}, {&Y::socIdToolTip, "st2"}},
        {{&Y::socClassDefault, "cd"}, {&Y::socClassHidden, "ch"}, {&Y::socClassToolTip, "ct"}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const YmlDataItem& item = reader.items[i];
        for (TemplateText Y::*field : all) {
            std::string want = "<absent>";
            for (const auto& [f, text] : expected[i])
                if (f == field)
                    want = text;
            EXPECT_EQ(textOf(item.*field), want) << "item " << i;
        }
        EXPECT_TRUE(item.regions.empty());
    }
    const auto& items = reader.items;
    EXPECT_EQ(texts(items[2].roleValues), std::vector<std::string>{"ROOT"});
    EXPECT_EQ(texts(items[3].usageValues), std::vector<std::string>{"RMA"});
    EXPECT_EQ(texts(items[4].lifecycleValues), std::vector<std::string>{"UNKNOWN"});
    for (std::size_t i : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 8u})
        EXPECT_TRUE(items[i].roleValues.empty()) << "item " << i;
    for (std::size_t i : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 8u})
        EXPECT_TRUE(items[i].usageValues.empty()) << "item " << i;
}

TEST_F(CertifTemplate, ValuesAccumulateOverSeveralValuesElements)
{
    parse("<role><Values><Val>ROOT</Val></Values><Values><Val>LEAF</Val></Values></role>\n");
    ASSERT_EQ(reader.items.size(), 1u);
    EXPECT_EQ(texts(reader.items[0].roleValues), (std::vector<std::string>{"ROOT", "LEAF"}));
}

TEST_F(CertifTemplate, LaterTextWinsAndOnlyValInsideValuesCounts)
{
    parse("<issuer_key><Key>first</Key><Key>second</Key></issuer_key>\n"
          "<usage><Val>outside</Val><Values><Other>x</Other><Val>STANDARD</Val><!-- c --></Values></usage>\n");
    ASSERT_EQ(reader.items.size(), 2u);
    EXPECT_EQ(textOf(reader.items[0].issuerKey), "second");
    EXPECT_EQ(texts(reader.items[1].usageValues), std::vector<std::string>{"STANDARD"});
}

TEST_F(CertifTemplate, EmptyElementDiffersFromAbsentOne)
{
    parse("<soc_id><Value></Value><Hidden><!-- c -->1</Hidden></soc_id>\n");
    ASSERT_EQ(reader.items.size(), 1u);
    EXPECT_EQ(textOf(reader.items[0].socIdValue), "");
    // A comment in front of the text is no part of it.
    EXPECT_EQ(textOf(reader.items[0].socIdHidden), "1");
    EXPECT_EQ(textOf(reader.items[0].socIdToolTip), "<absent>");
}

TEST_F(CertifTemplate, OtherElementsKeepOnlyTheirKindAndCommentsAreSkipped)
{
    parse("<!-- a comment -->\n<debug_port><Value>1</Value></debug_port>\n<?pi x?>"
          "<soc_id><!-- c --><Value>7</Value></soc_id>\n");
    ASSERT_EQ(reader.items.size(), 2u);
    EXPECT_EQ(textOf(reader.items[0].kind), "debug_port");
    EXPECT_EQ(textOf(reader.items[0].socIdValue), "<absent>");
    EXPECT_EQ(textOf(reader.items[0].nBit), "<absent>");
    EXPECT_TRUE(reader.items[0].regions.empty());
    EXPECT_EQ(textOf(reader.items[1].socIdValue), "7");
}

TEST_F(CertifTemplate, GetItemTellsKnownElementsApart)
{
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QByteArray("<Root><soc_class><Default>d</Default></soc_class>"
                                               "<permissions_mask/><other/></Root>")));
    const QDomNode root = document.documentElement();
    std::vector<bool> known;
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        YmlDataItem item;
        known.push_back(reader.GetItem(&item, node));
        EXPECT_EQ(textOf(item.kind), node.nodeName().toStdString());
    }
    EXPECT_EQ(known, (std::vector<bool>{true, true, false}));
}

TEST_F(CertifTemplate, PermissionsMaskRegionsAndBitsInDocumentOrder)
{
    parse("<permissions_mask><NBit>64</NBit>\n"
          "<region><Name>A</Name><ToolTip>ta</ToolTip>\n"
          "<Bit><Name>a0</Name><BitOffset>0</BitOffset><BitWidth>1</BitWidth>"
          "<Values><Val>off</Val><Val>on</Val></Values></Bit>\n"
          "<Bit><Name>a1</Name><BitWidth>2</BitWidth><BitOffset>1</BitOffset></Bit>\n"
          "<Hidden>0</Hidden>\n"
          "<Bit><Name>a2</Name><Values><Val>x</Val></Values></Bit></region>\n"
          "<region><Name>B</Name><Bit><Name>b0</Name><BitOffset>8</BitOffset></Bit></region>\n"
          "</permissions_mask>\n");
    ASSERT_EQ(reader.items.size(), 1u);
    const YmlDataItem& mask = reader.items[0];
    EXPECT_EQ(textOf(mask.nBit), "64");
    ASSERT_EQ(mask.regions.size(), 2u);
    EXPECT_EQ(regionText(mask.regions[0]), "A|0|ta");
    EXPECT_EQ(bitTexts(mask.regions[0]),
              (std::vector<std::string>{"a0|0|1|off,on", "a1|1|2|", "a2|<absent>|<absent>|x"}));
    EXPECT_EQ(regionText(mask.regions[1]), "B|<absent>|<absent>");
    EXPECT_EQ(bitTexts(mask.regions[1]), std::vector<std::string>{"b0|8|<absent>|"});
}

TEST_F(CertifTemplate, ParsingTwiceDoublesTheItems)
{
    const QString path = write(certifTemplate(kKeyItem + "<soc_id><Value>1</Value></soc_id>\n"));
    ASSERT_TRUE(reader.parseTemplateXML(path));
    ASSERT_TRUE(reader.parseTemplateXML(path));
    ASSERT_EQ(reader.items.size(), 4u);
    EXPECT_EQ(textOf(reader.items[2].kind), "issuer_key");
    EXPECT_EQ(textOf(reader.items[3].socIdValue), "1");
}

TEST_F(CertifTemplate, ElementTextIsUtf8OfTheFirstTextChild)
{
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QString::fromUtf8("<a><t>Schlüssel µ</t><e/><c><!-- x -->y</c></a>")));
    const QDomNode a = document.documentElement();
    EXPECT_EQ(reader.get_txt(a.firstChild()), "Schl\xc3\xbc" "ssel \xc2\xb5");
    EXPECT_EQ(reader.get_txt(a.firstChild().nextSibling()), "");
    EXPECT_EQ(reader.get_txt(a.lastChild()), "y");
}

} // namespace
