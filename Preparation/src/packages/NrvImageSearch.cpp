#include "NrvImageSearch.h"

#include <cstring>

#include <QStringList>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The name of each kind in the messages.
const char* kindName(NrvImageKind kind)
{
    switch (kind) {
    case NrvImageKind::WirelessStack:
        return "wireless stack image";
    case NrvImageKind::Ygm:
        return "YGM image";
    case NrvImageKind::Other:
        break;
    }
    return "other Nrv image";
}

// A YGM image keeps 28 bytes before its marker out of the signature.
constexpr std::size_t kYgmTrailer = 28;

// The marker of the table that starts at `at`, if any; `at` + 4 lies
// inside the image.
const Marker* markerAt(const std::uint8_t* bytes, std::size_t at)
{
    for (const Marker& marker : kMarkers) {
        if (std::memcmp(bytes + at, marker.bytes, sizeof marker.bytes) == 0)
            return &marker;
    }
    return nullptr;
}

// The marker at the lowest position of the image, and that position; null
// when there is none. A marker must lie wholly inside the image. One pass
// over the image for all the markers: sixteen positions at a time are
// tested for a marker's first and last byte, and only the rare positions
// where both match are compared whole, in table order.
const Marker* firstMarker(const std::uint8_t* bytes, std::size_t size, std::size_t& position)
{
    constexpr std::size_t kMarkerSize = sizeof kMarkers[0].bytes;
    if (!bytes || size < kMarkerSize)
        return nullptr;
    // The positions a whole marker can start at.
    const std::size_t starts = size - kMarkerSize + 1;
    std::size_t at = 0;
#if defined(__SSE2__)
    constexpr std::size_t kLanes = 16;
    constexpr std::size_t kMarkerCount = sizeof kMarkers / sizeof kMarkers[0];
    __m128i firsts[kMarkerCount];
    __m128i lasts[kMarkerCount];
    for (std::size_t m = 0; m < kMarkerCount; ++m) {
        firsts[m] = _mm_set1_epi8(static_cast<char>(kMarkers[m].bytes[0]));
        lasts[m] = _mm_set1_epi8(static_cast<char>(kMarkers[m].bytes[kMarkerSize - 1]));
    }
    // Every position of a block can start a marker, so the last byte of a
    // marker starting in the block lies inside the image.
    for (; starts - at >= kLanes; at += kLanes) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + kMarkerSize - 1));
        __m128i candidates = _mm_setzero_si128();
        for (std::size_t m = 0; m < kMarkerCount; ++m)
            candidates = _mm_or_si128(
                candidates, _mm_and_si128(_mm_cmpeq_epi8(head, firsts[m]), _mm_cmpeq_epi8(tail, lasts[m])));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(candidates)); mask != 0; mask &= mask - 1) {
            const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (const Marker* marker = markerAt(bytes, candidate)) {
                position = candidate;
                return marker;
            }
        }
    }
#endif
    for (; at < starts; ++at) {
        if (const Marker* marker = markerAt(bytes, at)) {
            position = at;
            return marker;
        }
    }
    return nullptr;
}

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
    DisplayMng* messages = DisplayMng::getInstance();
    messages->logMessage(Detail, L"Input image is of type : Unknown Nrv image\n");
    messages->logMessage(Error, L"%s", unknownImageText().toUtf8().constData());
}

QString unknownImageText()
{
    // Taken from the table, so that the text names every marker searched.
    QStringList markers;
    for (const Marker& marker : kMarkers) {
        const QByteArray bytes(reinterpret_cast<const char*>(marker.bytes), sizeof marker.bytes);
        markers << QString::fromLatin1(bytes.toHex(' ').toUpper()) + QStringLiteral(" (")
                + QLatin1String(kindName(marker.kind)) + QLatin1Char(')');
    }
    const QString last = markers.takeLast();
    return QStringLiteral("The image is not signed: an image to sign carries one of the footer markers ")
        + markers.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last
        + QStringLiteral(", bytes in this order, and this image carries none");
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
    // the table order. A marker must lie wholly inside the image: one cut
    // short at the end is not a marker.
    std::size_t position = 0;
    const Marker* found = firstMarker(bytes, size, position);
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
