// The template object's value conversions, schema check and document
// loading.
#include "PrepGenCertifDA.h"
#include "TemplateFixture.h"

#include <openssl/sha.h>

namespace {

// --- number forms -----------------------------------------------------------

struct FormCase {
    // Each case text goes unchanged to all three functions, so a single row pins the decimal test,
    // the hex test and the conversion for one input.
    const char* text;
    // Expected isDecimal result. The cases show that the empty string counts as decimal, and that
    // a sign or a blank on either side makes the text not decimal.
    bool decimal;
    // Expected isHex result. The cases show that a lone "0x" or "0X" prefix is not hex, that
    // either case of the x and of the digits is accepted, and that any blank or non-hex digit
    // refuses the whole text.
    bool hex;
    // Hex text does not convert: "0xaBcD" yields "0x0", the same as text that is neither form.
    const char* asHex; // convDecToHex
};

// Value-parameterised fixture with no state of its own; each FormCase runs as a separate test.
class NumberForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(NumberForms, ClassifyAndConvert)
{
    const FormCase& c = GetParam();
    QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(Ulkey::isDecimal(text), c.decimal);
    EXPECT_EQ(Ulkey::isHex(text), c.hex);
    // The QString result is turned into std::string so EXPECT_EQ compares contents with the char
    // pointer in the case, not addresses.
    EXPECT_EQ(Ulkey::convDecToHex(text).toStdString(), c.asHex);
}

// Worked cases: "255" gives "0xFF" with upper-case digits and no padding, and "4096" gives
// "0x1000". "18446744073709551615" (2^64 - 1) gives sixteen F digits, while 2^64 gives "0x0"
// instead of wrapping or truncating.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberForms,
    ::testing::Values(FormCase{"", true, false, "0x0"}, FormCase{"0", true, false, "0x0"},
                      FormCase{"255", true, false, "0xFF"}, FormCase{"4096", true, false, "0x1000"},
                      FormCase{"18446744073709551615", true, false, "0xFFFFFFFFFFFFFFFF"},
                      // One above the largest unsigned 64-bit number.
                      FormCase{"18446744073709551616", true, false, "0x0"},
                      FormCase{"0x", false, false, "0x0"}, FormCase{"0X", false, false, "0x0"},
                      FormCase{"0xaBcD", false, true, "0x0"}, FormCase{"0XaBcD", false, true, "0x0"},
                      FormCase{"0x0", false, true, "0x0"}, FormCase{"0xG1", false, false, "0x0"},
                      FormCase{"1x10", false, false, "0x0"}, FormCase{"FFF", false, false, "0x0"},
                      FormCase{"-1", false, false, "0x0"}, FormCase{" 12", false, false, "0x0"},
                      FormCase{"12 ", false, false, "0x0"}, FormCase{"0x 1", false, false, "0x0"}));

TEST(UlkeyHash, Sha256KnownAnswer)
{
    // FIPS 180-2 example: SHA-256("abc").
    unsigned char data[] = {'a', 'b', 'c'};
    // The buffer is zeroed and sized for a 32-byte SHA-256 digest, so a call that wrote nothing
    // would fail the comparison below.
    unsigned char digest[32] = {};
    Ulkey key;
    // HashFunction takes the input pointer, the byte count (3, with no terminator) and the output
    // buffer.
    key.HashFunction(data, 3, digest);
    const unsigned char expected[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                        0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                        0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    // memcmp over all 32 bytes checks the whole digest, not a prefix.
    EXPECT_EQ(0, memcmp(digest, expected, 32));
}

TEST(UlkeyConstruction, FieldsStartAbsent)
{
    Ulkey key;
    // Before any template is read, 0xBAADF00D is the value of every number field tested here.
    // Later tests show that an absent ObDestAddress keeps it.
    EXPECT_EQ(key.obDestAddress, 0xBAADF00Du);
    // doEncryption is a signed field elsewhere (it holds -1), so it is cast to compare its bit
    // pattern with the unsigned constant.
    EXPECT_EQ(static_cast<std::uint32_t>(key.doEncryption), 0xBAADF00Du);
    // The braced list copies the eight Info words, so one loop checks them all against the same
    // start value.
    for (std::uint32_t word : {key.flashStart, key.flashSize, key.flashSectorSize, key.ulkStart,
                               key.ulkSize, key.ulkSectorSize, key.authUlkStart, key.authUlkSize})
        EXPECT_EQ(word, 0xBAADF00Du);
    // document is tested by its conversion to bool; false means no parsed document is held yet.
    EXPECT_FALSE(key.document);
    EXPECT_EQ(key.documentState, 0u);
    // templateKind, documentState and mode all start at zero; later tests show that a ULK template
    // keeps kind 0.
    EXPECT_EQ(key.templateKind, 0u);
    EXPECT_EQ(key.mode, 0u);
    // title and ulkTemplatePath test false, meaning they hold no value, which is not the same as
    // an empty string.
    EXPECT_FALSE(key.title);
    EXPECT_FALSE(key.ulkTemplatePath);
    // Only the suffix is checked, because the leading part of the path depends on where the
    // program runs.
    EXPECT_TRUE(key.imgtoolPath.endsWith(QStringLiteral("/Utilities/Linux/imgtool")));
}

// --- schema check -------------------------------------------------------------

const char* const kMinimalBody = "<Root><Obdata><Data><Name>A</Name></Data></Obdata></Root>\n";

struct DeclarationCase {
    // name becomes the test's suffix through the naming lambda at the end of the instantiation, so
    // it must be a valid identifier.
    const char* name;
    const char* head; // the text in front of the body
    // Expected xmlValid result. The schema is the ULK one and the body is minimal, so only the
    // head decides it.
    bool valid;
};

// Mixes the TemplateTest fixture, which gives write, captured and ulkSchema, with the parameter
// interface, so each case gets a fresh temporary directory and message capture.
class Declarations : public TemplateTest, public ::testing::WithParamInterface<DeclarationCase> {};

TEST_P(Declarations, FirstLineDecides)
{
    const DeclarationCase& c = GetParam();
    Ulkey key;
    // write stores the bytes in a file under the fixture's directory and returns its path; the
    // head is put directly before the body with no separator.
    const QString path = write(QByteArray(c.head) + kMinimalBody);
    EXPECT_EQ(key.xmlValid(path, ulkSchema()), c.valid);
    // A valid head must leave no report. A refused head must leave exactly one Error with the
    // declaration text, and no schema message after it.
    if (c.valid)
        EXPECT_TRUE(captured.reports().empty());
    else
        EXPECT_EQ(captured.reports(),
                  (std::vector<CapturedMessage>{
                      {Error, L"Error: XML document is invalid! xml version is wrong or missed"}}));
}

// Only the exact line with double-quoted version "1.0" and upper-case "UTF-8" as the first line
// passes. A standalone attribute or a CR LF ending is still accepted, but quoting, version,
// encoding case and position are all strict.
INSTANTIATE_TEST_SUITE_P(
    Lines, Declarations,
    ::testing::Values(
        DeclarationCase{"Plain", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", true},
        DeclarationCase{"Standalone", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n",
                        true},
        DeclarationCase{"CrLf", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", true},
        DeclarationCase{"SingleQuotes", "<?xml version='1.0' encoding='UTF-8'?>\n", false},
        DeclarationCase{"OtherVersion", "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n", false},
        DeclarationCase{"OtherEncoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", false},
        DeclarationCase{"LowerCaseEncoding", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n", false},
        DeclarationCase{"SecondLine", "\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", false},
        DeclarationCase{"Missing", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// An absent file and an empty file fail the same way as a wrong declaration, with one identical
// message each and nothing about the schema.
TEST_F(TemplateTest, MissingOrEmptyTemplateFailsTheDeclarationTest)
{
    Ulkey key;
    // absent.xml is never written, so the path names a file that does not exist in the fixture
    // directory.
    EXPECT_FALSE(key.xmlValid(dir.filePath(QStringLiteral("absent.xml")), ulkSchema()));
    // An empty QByteArray writes a zero-length file, which has no first line to match.
    EXPECT_FALSE(key.xmlValid(write(QByteArray()), ulkSchema()));
    EXPECT_EQ(captured.reports(),
              (std::vector<CapturedMessage>{
                  {Error, L"Error: XML document is invalid! xml version is wrong or missed"},
                  {Error, L"Error: XML document is invalid! xml version is wrong or missed"}}));
}

// The template here passes the declaration test, so any refusal comes from the schema argument.
TEST_F(TemplateTest, MissingOrBrokenSchemaIsReportedWithItsPath)
{
    Ulkey key;
    const QString templ = write(QByteArray(kDeclarationLine) + kMinimalBody);
    const QString absent = dir.filePath(QStringLiteral("none.xsd"));
    // The schema text is cut off: xs:schema is never closed, so it does not load as XML. The
    // second argument of write picks the file name.
    const QString broken = write("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><oops/>",
                                 QStringLiteral("broken.xsd"));
    // Both an absent and an unreadable schema are reported with the same message, which quotes the
    // schema's own path.
    EXPECT_FALSE(key.xmlValid(templ, absent));
    EXPECT_FALSE(key.xmlValid(templ, broken));
    // The fixed text after the quoted path is the same for both messages, so it is built once.
    const std::wstring tail = L"\" is missing! Please check your Quillon installation folder.";
    EXPECT_EQ(captured.reports(),
              (std::vector<CapturedMessage>{
                  {Error, L"Error: The XML Template file \"" + absent.toStdWString() + tail},
                  {Error, L"Error: The XML Template file \"" + broken.toStdWString() + tail}}));
}

TEST_F(TemplateTest, ShippedSchemasAcceptTheSampleTemplates)
{
    // Each shipped schema is paired with the sample template of its own kind.
    const struct {
        const char* schema;
        const char* sample;
    } cases[] = {{"ULkeyPrototype.xsd", "ulk-template.xml"},
                 {"McuBootPrototype.xsd", "mcuboot-template.xml"},
                 {"PrototypeGenCertif.xsd", "certificate-template.xml"}};
    // A new Ulkey for each pair keeps state from one validation out of the next.
    for (const auto& c : cases) {
        Ulkey key;
        // Streaming the sample name into the assertion names the template that failed.
        EXPECT_TRUE(key.xmlValid(sampleTemplate(c.sample), shippedSchema(c.schema))) << c.sample;
    }
    // The three accepted templates together must leave no report at all.
    EXPECT_TRUE(captured.reports().empty());
}

// Templates that break one rule of a shipped schema.
struct RefusedCase {
    const char* name;
    const char* schema;
    const char* body;
    // What the debug channel says of the schema engine's diagnostic: the
    // place in the template and the engine's words as plain text.
    const char* said;
};

// The lines of the debug channel while the object lives.
class DebugLines {
public:
    // Installs take as the Qt message handler and keeps the one it replaced, so the destructor can
    // put it back.
    DebugLines() { previous = qInstallMessageHandler(&DebugLines::take); }
    // Restoring the earlier handler limits capture to the object's lifetime.
    ~DebugLines() { qInstallMessageHandler(previous); }
    // Copying is deleted because each copy's destructor would reinstall the handler again, out of
    // order.
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    // A function-local static gives the static handler a list to append to without an instance. It
    // is shared by all instances and survives between tests, so callers clear it first.
    static QStringList& lines()
    {
        static QStringList taken;
        return taken;
    }

private:
    // Only QtDebugMsg text is kept. Messages of other types are dropped and not passed on to the
    // earlier handler.
    static void take(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtDebugMsg)
            lines() << text;
    }
    QtMessageHandler previous = nullptr;
};

class SchemaRefusals : public TemplateTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SchemaRefusals, Refused)
{
    const RefusedCase& c = GetParam();
    Ulkey key;
    // The list is static, so lines from the previous parameter case must be cleared before this
    // one runs.
    DebugLines::lines().clear();
    {
        // The inner scope ends capture right after xmlValid, so only the schema engine's output
        // from that call is compared.
        const DebugLines debug;
        EXPECT_FALSE(key.xmlValid(write(QByteArray(kDeclarationLine) + c.body), shippedSchema(c.schema)));
    }
    // The user gets one generic Error. The engine's detail goes only to the debug channel.
    EXPECT_EQ(captured.reports(),
              (std::vector<CapturedMessage>{
                  {Error, L"Error: XML document is invalid! Please insert a valid one."}}));
    // Joining with newlines and comparing with a single-line string also proves that exactly one
    // debug line was written.
    EXPECT_EQ(DebugLines::lines().join(QLatin1Char('\n')).toStdString(), c.said);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, SchemaRefusals,
    ::testing::Values(
        // The place is the template's own line, the declaration line
        // counted, and the column of the offending tag's end.
        RefusedCase{"McuBootGivenToUlk", "ULkeyPrototype.xsd",
                    "<Root>\n  <McubootFormat>\n    <GlobalParam/>\n  </McubootFormat>\n</Root>",
                    "schema: line 3, column 17: Element McubootFormat is not defined in this scope."},
        RefusedCase{"UlkDataWithoutName", "ULkeyPrototype.xsd",
                    "<Root><Obdata><Data><Width>1</Width></Data></Obdata></Root>", "schema: line 2, column 27: Element Width is not defined in this scope."},
        RefusedCase{"UlkOutputWithoutName", "ULkeyPrototype.xsd",
                    "<Root><Obdata><Output><Default>a</Default></Output></Obdata></Root>", "schema: line 2, column 31: Element Default is not defined in this scope."},
        RefusedCase{"UlkEmptyObdata", "ULkeyPrototype.xsd", "<Root><Obdata/></Root>", "schema: line 2, column 15: Element Obdata is missing child element."},
        RefusedCase{"UlkNoObdata", "ULkeyPrototype.xsd", "<Root/>", "schema: line 2, column 7: Element Root is missing child element."},
        RefusedCase{"UlkOtherRoot", "ULkeyPrototype.xsd",
                    "<Top><Obdata><Data><Name>A</Name></Data></Obdata></Top>", "schema: line 2, column 5: No definition for element Top available."},
        RefusedCase{"UlkUnknownItem", "ULkeyPrototype.xsd",
                    "<Root><Obdata><Thing><Name>A</Name></Thing></Obdata></Root>", "schema: line 2, column 21: Element Thing is not defined in this scope."},
        RefusedCase{"UlkUnknownChild", "ULkeyPrototype.xsd",
                    "<Root><Obdata><Data><Name>A</Name><Colour>1</Colour></Data></Obdata></Root>", "schema: line 2, column 42: Element Colour is not defined in this scope."},
        RefusedCase{"UlkMinWidthOutsideText", "ULkeyPrototype.xsd",
                    "<Root><Obdata><Data><Name>A</Name><MinWidth>1</MinWidth></Data></Obdata></Root>", "schema: line 2, column 44: Element MinWidth is not defined in this scope."},
        RefusedCase{"UlkUnknownInfoChild", "ULkeyPrototype.xsd",
                    "<Root><Obdata><Info><Flash>1</Flash></Info></Obdata></Root>", "schema: line 2, column 27: Element Flash is not defined in this scope."},
        RefusedCase{"McuBootWithoutGlobalParam", "McuBootPrototype.xsd",
                    "<Root><McubootFormat><Output><Name>o</Name></Output></McubootFormat></Root>", "schema: line 2, column 29: Element Output is not defined in this scope."},
        RefusedCase{"McuBootWithoutOutput", "McuBootPrototype.xsd",
                    "<Root><McubootFormat><GlobalParam/></McubootFormat></Root>", "schema: line 2, column 35: Element McubootFormat is missing child element."},
        RefusedCase{"McuBootParamWithoutName", "McuBootPrototype.xsd",
                    "<Root><McubootFormat><GlobalParam/><Param><Command>-k</Command></Param>"
                    "<Output><Name>o</Name></Output></McubootFormat></Root>", "schema: line 2, column 51: Element Command is not defined in this scope."},
        RefusedCase{"McuBootParamAfterOutput", "McuBootPrototype.xsd",
                    "<Root><McubootFormat><GlobalParam/><Output><Name>o</Name></Output>"
                    "<Param><Name>p</Name></Param></McubootFormat></Root>", "schema: line 2, column 73: Element Param is not defined in this scope."},
        RefusedCase{"CertificateEmptyRoot", "PrototypeGenCertif.xsd", "<Root/>", "schema: line 2, column 7: Element Root is missing child element."},
        RefusedCase{"CertificateUnknownChild", "PrototypeGenCertif.xsd",
                    "<Root><permissions_mask><NBit>8</NBit><Name>m</Name></permissions_mask></Root>", "schema: line 2, column 44: Element Name is not defined in this scope."},
        RefusedCase{"CertificateUnknownItem", "PrototypeGenCertif.xsd",
                    "<Root><issuer_certificate><Key>k</Key></issuer_certificate></Root>", "schema: line 2, column 26: Element issuer_certificate is not defined in this scope."}),
    [](const auto& info) { return std::string(info.param.name); });

// A role may hold more than one Values list, here ROOT and LEAF, followed by a ToolTip, and the
// certificate schema still accepts it.
TEST_F(TemplateTest, CertificateSchemaTakesRolesInTwoValueLists)
{
    Ulkey key;
    const QByteArray body = "<Root><role><Values><Val>ROOT</Val></Values><Values><Val>LEAF</Val>"
                            "</Values><ToolTip>t</ToolTip></role></Root>";
    EXPECT_TRUE(key.xmlValid(write(QByteArray(kDeclarationLine) + body),
                             shippedSchema("PrototypeGenCertif.xsd")));
}

// --- document loading ----------------------------------------------------------

struct StateCase {
    const char* name;
    const char* text;
    // Expected parseTemplateXML result, which depends on well-formedness and not on the schema.
    bool parsed;
    // Expected documentState after the call. The cases give 0 when parsing fails, 3 when the
    // document element is not named Root and 4 when it is.
    std::uint32_t state;
};

class DocumentStates : public TemplateTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(DocumentStates, RootFollowsTheDeclaration)
{
    const StateCase& c = GetParam();
    Ulkey key;
    EXPECT_EQ(key.parseTemplateXML(write(c.text)), c.parsed);
    EXPECT_EQ(key.documentState, c.state);
    // A document is held exactly when parsing succeeded.
    EXPECT_EQ(bool(key.document), c.parsed);
    // None of these texts has a Data item under Obdata, so no items are read even when the state
    // is 4.
    EXPECT_TRUE(key.items.empty());
    // Parse failures here are silent; the caller learns of them only from the return value.
    EXPECT_TRUE(captured.reports().empty());
}

// Parsing needs no declaration line, but it does need a document element. A lone comment has none,
// so it fails with state 0 just as a mismatched tag does.
INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentStates,
    ::testing::Values(
        StateCase{"OtherRoot", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Top><Obdata/></Top>", true, 3},
        // The root is the document element, whatever stands before it.
        StateCase{"CommentBeforeRoot",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --><?pi x?><Root><Obdata/></Root>", true, 4},
        StateCase{"NoDeclaration", "<Root><Obdata/></Root>", true, 4},
        StateCase{"OnlyAComment", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->", false, 0},
        StateCase{"EmptyRoot", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root/>", true, 4},
        StateCase{"NotWellFormed", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root><Obdata></Root>",
                  false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Comments and processing instructions are allowed by every schema, so
// they may stand before the root and between or inside items.
QByteArray withComments(QByteArray text, std::initializer_list<const char*> after)
{
    // The position after the first newline is right after the declaration line of each sample. If
    // there were no newline, indexOf gives -1 and the insert would go at the very start.
    const int line = text.indexOf('\n') + 1;
    text.insert(line, "<!-- before the root --><?editor x?>\n");
    for (const char* tag : after) {
        // Only the first occurrence of each tag gets the insertion. The tags are chosen to reach
        // the root, the item list and places inside items.
        const int at = text.indexOf(tag);
        // A tag missing from the sample fails the test and names the tag.
        EXPECT_GE(at, 0) << tag;
        // The comment wraps an element written as markup, so a reader that took comment text as
        // content would pick up "old".
        text.insert(at + static_cast<int>(qstrlen(tag)), "<!-- <Value>old</Value> --><?editor y?>");
    }
    return text;
}

TEST_F(TemplateTest, CommentsLeaveEveryKindOfTemplateAsItWas)
{
    Ulkey ulk;
    // The unchanged sample is read first as the reference the commented copy is compared with.
    ASSERT_TRUE(ulk.parseTemplateXML(sampleTemplate("ulk-template.xml")));
    const QString ulkPath = write(withComments(readAll(sampleTemplate("ulk-template.xml")),
                                               {"<Root>", "<Obdata>", "<Info>", "</Title>", "<Data>", "<Name>"}),
                                  QStringLiteral("ulk.xml"));
    Ulkey ulkCommented;
    // The commented copy must still pass the ULK schema before it is parsed.
    ASSERT_TRUE(ulkCommented.xmlValid(ulkPath, ulkSchema()));
    ASSERT_TRUE(ulkCommented.parseTemplateXML(ulkPath));
    EXPECT_EQ(ulkCommented.documentState, 4u);
    // ASSERT stops before indexing items[0] if the counts differ.
    ASSERT_EQ(ulkCommented.items.size(), ulk.items.size());
    EXPECT_EQ(ulkCommented.title, ulk.title);
    EXPECT_EQ(ulkCommented.flashKeys, ulk.flashKeys);
    EXPECT_EQ(ulkCommented.items[0].dataName, ulk.items[0].dataName);
    EXPECT_EQ(ulkCommented.items[0].dataValue, ulk.items[0].dataValue);
    // xmlCheck is called on the object with a pointer to itself, as in the other tests.
    EXPECT_TRUE(ulkCommented.xmlCheck(&ulkCommented));

    Ulkey mcuboot;
    ASSERT_TRUE(mcuboot.parseTemplateXML(sampleTemplate("mcuboot-template.xml")));
    const QString mcubootPath = write(withComments(readAll(sampleTemplate("mcuboot-template.xml")),
                                                   {"<Root>", "<McubootFormat>", "</GlobalParam>", "</Name>", "</Param>"}),
                                      QStringLiteral("mcuboot.xml"));
    Ulkey mcubootCommented;
    ASSERT_TRUE(mcubootCommented.xmlValid(mcubootPath, mcubootSchema()));
    ASSERT_TRUE(mcubootCommented.parseTemplateXML(mcubootPath));
    // A template whose first element under Root is McubootFormat is read as kind 1.
    EXPECT_EQ(mcubootCommented.templateKind, 1u);
    EXPECT_EQ(mcubootCommented.globalCommand, mcuboot.globalCommand);
    ASSERT_EQ(mcubootCommented.mcuBootItems.size(), mcuboot.mcuBootItems.size());
    // Only type and defaultValue of each mcuboot item are compared, index by index.
    for (std::size_t i = 0; i < mcuboot.mcuBootItems.size(); ++i) {
        EXPECT_EQ(mcubootCommented.mcuBootItems[i].type, mcuboot.mcuBootItems[i].type) << i;
        EXPECT_EQ(mcubootCommented.mcuBootItems[i].defaultValue, mcuboot.mcuBootItems[i].defaultValue) << i;
    }

    PrepGenCertifDA certificate;
    ASSERT_TRUE(certificate.parseTemplateXML(sampleTemplate("certificate-template.xml")));
    const QString certificatePath = write(withComments(readAll(sampleTemplate("certificate-template.xml")),
                                                       {"<Root>", "</issuer_key>", "<Values>", "<region>"}),
                                          QStringLiteral("certificate.xml"));
    PrepGenCertifDA certificateCommented;
    // PrepGenCertifDA's xmlValid takes only the template path, so its schema is not chosen by the
    // caller.
    ASSERT_TRUE(certificateCommented.xmlValid(certificatePath));
    ASSERT_TRUE(certificateCommented.parseTemplateXML(certificatePath));
    ASSERT_EQ(certificateCommented.items.size(), certificate.items.size());
    // kind, roleValues and the count of regions are compared per certificate item.
    for (std::size_t i = 0; i < certificate.items.size(); ++i) {
        EXPECT_EQ(certificateCommented.items[i].kind, certificate.items[i].kind) << i;
        EXPECT_EQ(certificateCommented.items[i].roleValues, certificate.items[i].roleValues) << i;
        EXPECT_EQ(certificateCommented.items[i].regions.size(), certificate.items[i].regions.size()) << i;
    }
    // Across all three kinds, neither the inserted comments nor the processing instructions may
    // cause a report.
    EXPECT_TRUE(captured.reports().empty());
}

TEST_F(TemplateTest, MissingTemplateDropsThePreviousDocument)
{
    Ulkey key;
    // parse is the fixture helper that builds a template around the given Obdata content and reads
    // it into key.
    ASSERT_TRUE(parse(key, "<Data><Name>A</Name></Data>"));
    ASSERT_TRUE(key.document);
    // A failed read of an absent file must release the document that the earlier read left.
    EXPECT_FALSE(key.parseTemplateXML(dir.filePath(QStringLiteral("absent.xml"))));
    EXPECT_FALSE(key.document);
    // After that failure check_DB sets documentState to 1.
    key.check_DB();
    EXPECT_EQ(key.documentState, 1u);
    // With no document, GetObdataNode gives a null node rather than a stale one.
    EXPECT_TRUE(key.GetObdataNode().isNull());
}

TEST_F(TemplateTest, KindFollowsTheFirstElementUnderRoot)
{
    Ulkey key;
    // A successful mcuboot read gives state 4 and kind 1 and fills no ULK items.
    ASSERT_TRUE(key.parseTemplateXML(sampleTemplate("mcuboot-template.xml")));
    EXPECT_EQ(key.documentState, 4u);
    EXPECT_EQ(key.templateKind, 1u);
    EXPECT_TRUE(key.items.empty());
    // The same object read again with a ULK sample goes back to kind 0 and finds the Obdata node.
    ASSERT_TRUE(key.parseTemplateXML(sampleTemplate("ulk-template.xml")));
    EXPECT_EQ(key.templateKind, 0u);
    EXPECT_EQ(key.GetObdataNode().nodeName(), QStringLiteral("Obdata"));
    // Another first element keeps the kind found before.
    key.templateKind = 1;
    ASSERT_TRUE(key.parseTemplateXML(write(QByteArray(kDeclarationLine) + "<Root><Other/></Root>")));
    EXPECT_EQ(key.templateKind, 1u);
}

TEST_F(TemplateTest, ElementTextSkipsCommentsUpToTheFirstElement)
{
    Ulkey key;
    // Kind 1 keeps the elements below from being read as ULK items, so only get_txt is exercised.
    key.templateKind = 1; // no item reader for this document
    ASSERT_TRUE(key.parseTemplateXML(write(QByteArray(kDeclarationLine)
                                           + "<Root><a>t\xC3\xA9xt</a><b/><c><!-- x -->y<?p q?>z</c>"
                                             "<d><e>z</e></d><f>&lt;&amp;<![CDATA[<]]></f><g>1<e/>2</g></Root>")));
    // root is the document element, so its first child is element a.
    QDomNode node = key.root.firstChild();
    // One entry per element a to g is listed (e is inside d). Comments and processing instructions
    // in c are skipped and the text around them joined ("yz"). d starts with an element and gives
    // "". Entities and CDATA in f are decoded to "<&<". In g only the text before the first child
    // element, "1", is kept.
    const char* expected[] = {"t\xC3\xA9xt", "", "yz", "", "<&<", "1"};
    // The loop runs over the expected texts and steps through the siblings in document order; the
    // element name labels each failure.
    for (const char* text : expected) {
        EXPECT_EQ(key.get_txt(node), text) << node.nodeName().toStdString();
        node = node.nextSibling();
    }
}

} // namespace
