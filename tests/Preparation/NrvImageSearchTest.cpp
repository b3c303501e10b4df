// The footer search of images to be signed: which marker wins, where the
// image is cut, and the images it does not recognise.
#include <gtest/gtest.h>

#include "CapturedMessages.h"
#include "NrvImageSearch.h"
#include "SignedImage.h"

namespace {

const QByteArray kWirelessStack = QByteArray::fromHex("91293723");
const QByteArray kYgm = QByteArray::fromHex("21922732");
const QByteArray kOther = QByteArray::fromHex("11987642");

const std::wstring kStackKind = L"Input image is of type : Nrv wireless stack image\n";
const std::wstring kYgmKind = L"Input image is of type : Nrv YGM image\n";
const std::wstring kOtherKind = L"Input image is of type : other Nrv image\n";
const std::wstring kUnknown = L"Input image is of type : Unknown Nrv image\n";
// The error that follows it names the markers an image must carry.
const CapturedMessage kNotSigned{
    Error, L"Error: The image is not signed: an image to sign carries one of the footer markers 91 29 37 23 (wireless "
           L"stack image), 21 92 27 32 (YGM image) or 11 98 76 42 (other Nrv image), bytes in this order, and this "
           L"image carries none"};

struct Placed {
    int position;
    QByteArray marker;
};

struct SearchCase {
    const char* name;
    int size;
    std::vector<Placed> markers;
    bool recognised;
    int cutLength;
    std::wstring kind;
};

QByteArray imageOf(const SearchCase& c)
{
    QByteArray image;
    for (int i = 0; i < c.size; ++i)
        image.append(static_cast<char>(i % 7)); // never forms a marker
    for (const Placed& p : c.markers)
        image.replace(p.position, p.marker.size(), p.marker);
    return image.left(c.size);
}

class NrvImageSearchCases : public MessageCaptureTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(NrvImageSearchCases, CutAndKind)
{
    const SearchCase& c = GetParam();
    const QByteArray bytes = imageOf(c);
    FileData image;
    image.segments.push_back(SegmentData::fromBytes(0x08000000, ByteBuffer(bytes.begin(), bytes.end())));
    SignedImage job;
    FileData cut;
    cut.type = FileTypeElf; // overwritten by the search

    EXPECT_EQ(GetNrvImgAndFooter(&image, &job, &cut), c.recognised);
    ASSERT_FALSE(captured.reports().empty());
    EXPECT_EQ(captured.reports().front(), (CapturedMessage{Detail, c.kind}));
    if (!c.recognised) {
        EXPECT_EQ(job.image, nullptr);
        EXPECT_EQ(captured.reports(), (std::vector<CapturedMessage>{{Detail, kUnknown}, kNotSigned}));
        return;
    }
    EXPECT_EQ(job.image, &cut);
    EXPECT_EQ(cut.type, static_cast<std::uint32_t>(FileTypeRaw));
    ASSERT_EQ(cut.segmentCount(), 1u);
    EXPECT_EQ(cut.segments[0].address, 0u);
    EXPECT_EQ(cut.segments[0].size, static_cast<std::uint32_t>(c.cutLength));
    EXPECT_EQ(cut.segments[0].bytes(), ByteBuffer(bytes.begin(), bytes.begin() + c.cutLength));
    // The cut views the loaded image's bytes, which stay as they were.
    EXPECT_EQ(cut.segments[0].buffer, image.segments[0].buffer);
    EXPECT_EQ(image.segments[0].bytes(), ByteBuffer(bytes.begin(), bytes.end()));
    EXPECT_EQ(captured.logged(Detail, L"This signature will work only when updating from GRW v0.5.3 to v1.0.1\n"),
              c.kind == kYgmKind);
}

INSTANTIATE_TEST_SUITE_P(
    Markers, NrvImageSearchCases,
    ::testing::Values(
        SearchCase{"WirelessStack", 1000, {{100, kWirelessStack}}, true, 104, kStackKind},
        SearchCase{"Ygm", 1000, {{200, kYgm}}, true, 172, kYgmKind},
        // A YGM marker fewer than 28 bytes in: the whole image is signed.
        SearchCase{"YgmNearStart", 300, {{10, kYgm}}, true, 300, kYgmKind},
        SearchCase{"YgmAt28", 300, {{28, kYgm}}, true, 0, kYgmKind},
        SearchCase{"Other", 500, {{40, kOther}}, true, 44, kOtherKind},
        // The lowest position wins, whatever the kind.
        SearchCase{"OtherBeforeStack", 1000, {{50, kOther}, {60, kWirelessStack}}, true, 54, kOtherKind},
        SearchCase{"StackBeforeYgm", 1000, {{300, kYgm}, {30, kWirelessStack}}, true, 34, kStackKind},
        // The first of two equal markers wins; a marker's first byte just
        // before the marker does not hide it.
        SearchCase{"RepeatedMarker", 100, {{20, kOther}, {10, kOther}}, true, 14, kOtherKind},
        SearchCase{"MarkerAfterItsFirstByte", 100, {{9, QByteArray::fromHex("91")}, {10, kWirelessStack}}, true, 14,
                   kStackKind},
        // Positions where a marker's first and last bytes match but not its
        // middle ones are no markers.
        SearchCase{"OnlyEndsOfMarkers", 200,
                   {{5, QByteArray::fromHex("91000023")}, {16, QByteArray::fromHex("21292732")},
                    {31, QByteArray::fromHex("11987742")}, {150, kOther}},
                   true, 154, kOtherKind},
        // Sixteen positions are searched at a time: markers across the edge
        // of such a block, two in one block, and in the last positions.
        SearchCase{"MarkerAcrossABlockEdge", 100, {{46, kYgm}, {70, kOther}}, true, 18, kYgmKind},
        SearchCase{"TwoMarkersInOneBlock", 100, {{35, kYgm}, {33, kWirelessStack}}, true, 37, kStackKind},
        SearchCase{"MarkerInTheLastPositions", 37, {{33, kOther}}, true, 37, kOtherKind},
        SearchCase{"MarkerStartingInTheLastBlock", 35, {{17, kWirelessStack}}, true, 21, kStackKind},
        SearchCase{"MarkerAtStart", 64, {{0, kWirelessStack}}, true, 4, kStackKind},
        SearchCase{"MarkerIsTheWholeImage", 4, {{0, kOther}}, true, 4, kOtherKind},
        SearchCase{"MarkerAtTheVeryEnd", 200, {{196, kWirelessStack}}, true, 200, kStackKind},
        // A marker cut short by the end of the image is no marker.
        SearchCase{"MarkerCutShort", 199, {{196, kWirelessStack}}, false, 0, kUnknown},
        SearchCase{"NoMarker", 1000, {}, false, 0, kUnknown},
        SearchCase{"OneByte", 1, {}, false, 0, kUnknown},
        SearchCase{"Empty", 0, {}, false, 0, kUnknown}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST_F(MessageCaptureTest, FooterSearchWithoutImageIsUnknown)
{
    FileData cut;
    SignedImage job;
    EXPECT_FALSE(GetNrvImgAndFooter(nullptr, &job, &cut));
    FileData noSegment;
    EXPECT_FALSE(GetNrvImgAndFooter(&noSegment, &job, &cut));
    EXPECT_EQ(captured.reports(),
              (std::vector<CapturedMessage>{{Detail, kUnknown}, kNotSigned, {Detail, kUnknown}, kNotSigned}));
}

// What a caller with a report of its own hears: one call per search, and
// nothing through the message manager.
class RecordedReport : public NrvImageSearchReport {
public:
    void kindFound(NrvImageKind kind) override { calls.push_back(static_cast<int>(kind)); }
    void unknownImage() override { calls.push_back(-1); }
    std::vector<int> calls;
};

TEST_F(MessageCaptureTest, FooterSearchReportsToTheCallersReport)
{
    const struct {
        QByteArray marker;
        int kind;
    } cases[] = {{kWirelessStack, static_cast<int>(NrvImageKind::WirelessStack)},
                 {kYgm, static_cast<int>(NrvImageKind::Ygm)},
                 {kOther, static_cast<int>(NrvImageKind::Other)},
                 {QByteArray("none"), -1}};
    for (const auto& c : cases) {
        const QByteArray bytes = QByteArray(40, '\x5A') + c.marker + QByteArray(8, '\x5A');
        FileData image;
        image.segments.push_back(SegmentData::fromBytes(0, ByteBuffer(bytes.begin(), bytes.end())));
        SignedImage job;
        FileData cut;
        RecordedReport report;
        EXPECT_EQ(GetNrvImgAndFooter(&image, &job, &cut, report), c.kind >= 0);
        EXPECT_EQ(report.calls, std::vector<int>{c.kind});
        EXPECT_EQ(job.image, c.kind >= 0 ? &cut : nullptr);
    }
    EXPECT_TRUE(captured.reports().empty());
}

} // namespace
