// Readers of KPV/KPVx packages and GDX module images over the bytes of a
// whole file. They check every offset against the file's length before
// reading and stop at the first problem with one message. `path` is the
// name under which the file was opened, for the messages.
#pragma once

#include <string>

#include "FileGDX.h"
#include "FileKPV.h"

bool readKpvPackage(const ByteBuffer& bytes, const std::wstring& path, FileKPV& kpv);
bool readGdxImage(const ByteBuffer& bytes, const std::wstring& path, FileGDX& gdx);

// The name of a TLV type, or null for a type without one.
const char* tlvName(std::uint16_t tlvType);
