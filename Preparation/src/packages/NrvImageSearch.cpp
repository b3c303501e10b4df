#include "NrvImageSearch.h"

#include <algorithm>
#include <cstring>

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

    // The first marker wins, the lowest position first and at one position
    // the table order. Each marker is found by a memory search instead of
    // a walk over every byte; a later marker is only looked for before the
    // best position so far. A marker must lie wholly inside the image: one
    // cut short at the end is not a marker.
    const Marker* found = nullptr;
    std::size_t position = 0;
    for (const Marker& marker : kMarkers) {
        const std::size_t limit = found ? std::min(size, position + sizeof marker.bytes - 1) : size;
        if (limit < sizeof marker.bytes)
            continue;
        const void* hit = memmem(bytes, limit, marker.bytes, sizeof marker.bytes);
        if (!hit)
            continue;
        const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
        if (!found || at < position) {
            found = &marker;
            position = at;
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

    // The signed part is the image's first `length` bytes: the cut views
    // the loaded buffer instead of copying it.
    cut->type = FileTypeRaw;
    cut->segments.clear();
    SegmentData signedPart = *segment;
    signedPart.address = 0;
    signedPart.size = static_cast<std::uint32_t>(length);
    cut->segments.push_back(std::move(signedPart));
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
