// Which part of an image of the maker's wireless devices is signed: the
// image is recognised by the first of three 4-byte markers found in it, and
// the part before (or up to) that marker is cut out for signing. The
// command-line signing command and the graphical signing page share it;
// each reports what the search found in its own way.
#pragma once

#include <QByteArray>
#include <QString>

#include "FileRecords.h"

class SignedImage;

// The kinds of image the footer search recognises.
enum class NrvImageKind { WirelessStack, Ygm, Other };

// How a caller hears what the footer search found.
class NrvImageSearchReport {
public:
    virtual ~NrvImageSearchReport() = default;
    virtual void kindFound(NrvImageKind kind) = 0;
    // No marker lies wholly inside the image.
    virtual void unknownImage() = 0;
};

// The command line's report: message lines at level 1 ("Input image is of
// type : ..."), and for an image without a marker an error line that names
// the markers (unknownImageText).
class NrvImageMessageLines : public NrvImageSearchReport {
public:
    void kindFound(NrvImageKind kind) override;
    void unknownImage() override;
};

// Why an image without a marker is not signed, naming the three markers in
// their byte order with the kind each one marks.
QString unknownImageText();

// Cuts the first segment of `image` at its marker into `cut` (code raw
// binary, one segment at address 0 viewing the signed part in the image's
// own buffer, which it shares) and hands `cut` to `signedImage`. Tells
// `report` the kind of image. False for an image without a marker.
bool GetNrvImgAndFooter(FileData* image, SignedImage* signedImage, FileData* cut, NrvImageSearchReport& report);
// The same, reported as message lines.
bool GetNrvImgAndFooter(FileData* image, SignedImage* signedImage, FileData* cut);

// Classifiers of an image by its own content. No image kind is recognised
// this way yet: each answers false, and the footer search above is what
// classifies images today.
bool isBLEstack(const QByteArray& image);
bool isYGM(const QByteArray& image);
bool isOtherNrvImg(const QByteArray& image);
