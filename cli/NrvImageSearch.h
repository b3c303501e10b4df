// Which part of an image of the maker's wireless devices is signed: the
// image is recognised by the first of three 4-byte markers found in it, and
// the part before (or up to) that marker is cut out for signing. The
// command-line signing command and the graphical signing page share it.
#pragma once

#include <QByteArray>

#include "FileRecords.h"

class SignedImage;

// Cuts the first segment of `image` at its marker into `cut` (code raw
// binary, one segment at address 0 viewing the signed part in the image's
// own buffer, which it shares) and hands `cut` to `signedImage`. Reports the
// kind of image at level 1. False for an image without a marker (after
// "Unknown Nrv image").
bool GetNrvImgAndFooter(FileData* image, SignedImage* signedImage, FileData* cut);

// Classifiers of an image by its own content. No image kind is recognised
// this way yet: each answers false, and the footer search above is what
// classifies images today.
bool isBLEstack(const QByteArray& image);
bool isYGM(const QByteArray& image);
bool isOtherNrvImg(const QByteArray& image);
