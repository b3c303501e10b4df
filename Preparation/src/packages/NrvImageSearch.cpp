#include "NrvImageSearch.h"

#include <cstring>
#include <new>

#include "DisplayMng.h"
#include "SignedImage.h"

namespace {

enum class Cut { ThroughMarker, BeforeTrailer };

struct Marker {
    unsigned char bytes[4];
    NrvImageKind kind;
    Cut cut;
};

// In the order in which they are tested at each position.
const Marker kMarkers[] = {
    {{0x91, 0x29, 0x37, 0x23}, NrvImageKind::WirelessStack, Cut::ThroughMarker},
    {{0x21, 0x92, 0x27, 0x32}, NrvImageKind::Ygm, Cut::BeforeTrailer},
    {{0x11, 0x98, 0x76, 0x42}, NrvImageKind::Other, Cut::ThroughMarker},
};

// A YGM image keeps 28 bytes before its marker out of the signature.
constexpr std::size_t kYgmTrailer = 28;

} // namespace

void NrvImageMessageLines::kindFound(NrvImageKind kind)
{
    DisplayMng* messages = DisplayMng::getInstance();
    switch (kind) {
    case NrvImageKind::WirelessStack:
        messages->logMessage(Detail, L"Input image is of type : Nrv wireless stack image\n");
        break;
    case NrvImageKind::Ygm:
        messages->logMessage(Detail, L"Input image is of type : Nrv YGM image\n");
        messages->logMessage(Detail, L"This signature will work only when updating from GRW v0.5.3 to v1.0.1\n");
        break;
    case NrvImageKind::Other:
        messages->logMessage(Detail, L"Input image is of type : other Nrv image\n");
        break;
    }
}

void NrvImageMessageLines::unknownImage()
{
    DisplayMng::getInstance()->logMessage(Detail, L"Input image is of type : Unknown Nrv image\n");
}

void NrvImageMessageLines::allocationFailed()
{
    DisplayMng* messages = DisplayMng::getInstance();
    messages->logMessage(Plain, L"\n");
    messages->logMessage(Error, L"Failed to allocate memory");
}

bool GetNrvImgAndFooter(FileData* image, SignedImage* signedImage, FileData* cut)
{
    NrvImageMessageLines lines;
    return GetNrvImgAndFooter(image, signedImage, cut, lines);
}

bool GetNrvImgAndFooter(FileData* image, SignedImage* signedImage, FileData* cut, NrvImageSearchReport& report)
{
    if (!cut)
        return false;
    const SegmentData* segment =
        image && !image->segments.empty() && image->segments.front().isValid() ? &image->segments.front() : nullptr;
    const std::uint8_t* bytes = segment ? segment->data() : nullptr;
    const std::size_t size = segment ? segment->size : 0;

    const Marker* found = nullptr;
    std::size_t position = 0;
    // A marker must lie wholly inside the image: one cut short at the end
    // is not a marker.
    for (std::size_t i = 0; !found && size >= sizeof kMarkers[0].bytes && i + sizeof kMarkers[0].bytes <= size; ++i) {
        for (const Marker& marker : kMarkers) {
            if (std::memcmp(bytes + i, marker.bytes, sizeof marker.bytes) == 0) {
                found = &marker;
                position = i;
                break;
            }
        }
    }
    if (!found) {
        report.unknownImage();
        return false;
    }

    report.kindFound(found->kind);
    std::size_t length = position + sizeof found->bytes;
    if (found->cut == Cut::BeforeTrailer)
        length = position < kYgmTrailer ? size : position - kYgmTrailer;

    try {
        cut->type = FileTypeRaw;
        cut->segments.clear();
        cut->segments.push_back(SegmentData::fromBytes(0, ByteBuffer(bytes, bytes + length)));
    } catch (const std::bad_alloc&) {
        report.allocationFailed();
        return false;
    }
    if (signedImage)
        signedImage->setSigImgBin(cut);
    return true;
}

bool isBLEstack(const QByteArray&)
{
    return false;
}

bool isYGM(const QByteArray&)
{
    return false;
}

bool isOtherNrvImg(const QByteArray&)
{
    return false;
}
