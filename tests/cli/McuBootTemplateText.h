// The text of the small MCUboot templates that the command-line suites
// hand the MCUboot command: a sign command, its parameters and an output
// "out.bin" beside the template.
#pragma once

#include <QByteArray>

inline const QByteArray kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

inline QByteArray mcubootTemplate(const QByteArray& params, const QByteArray& global = "<Command>sign</Command>")
{
    return kDeclaration + "<Root>\n\t<McubootFormat>\n\t\t<GlobalParam>" + global + "</GlobalParam>\n" + params
        + "\t\t<Output>\n\t\t\t<Name>Out</Name>\n\t\t\t<Default>out.bin</Default>\n\t\t</Output>\n"
          "\t</McubootFormat>\n</Root>\n";
}

// A key "key.pem", a version and an image "image.bin", each beside the
// template.
inline const QByteArray kSignParams =
    "\t\t<Param>\n\t\t\t<Name>Key</Name>\n\t\t\t<Type>File</Type>\n\t\t\t<Command>-k</Command>\n"
    "\t\t\t<Default>key.pem</Default>\n\t\t</Param>\n"
    "\t\t<Param>\n\t\t\t<Name>Version</Name>\n\t\t\t<Command>-v</Command>\n\t\t\t<Enable>1</Enable>\n"
    "\t\t\t<Default>1.2.3</Default>\n\t\t</Param>\n"
    "\t\t<Param>\n\t\t\t<Name>Image</Name>\n\t\t\t<Type>File</Type>\n\t\t\t<Default>image.bin</Default>\n\t\t</Param>\n";
