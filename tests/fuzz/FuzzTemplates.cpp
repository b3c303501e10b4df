// Template readers: the first byte picks the reader (ULK key configuration,
// MCUboot image, debug-authentication certificate), the rest is the
// template. A template is read the way the generators read it: schema
// check, then the items, then the slot checks of a ULK template.
#include "FuzzSupport.h"
#include "PrepGenCertifDA.h"
#include "Ulkey.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QString path = fuzz::writeInput(QStringLiteral("template.xml"), data + 1, size - 1);
    fuzz::HeapBound bound(size, 64, 16 * fuzz::kMiB);
    if (data[0] % 3 == 2) {
        // The certificate reader finds its schema beside the program.
        PrepGenCertifDA certificate;
        if (certificate.xmlValid(path))
            certificate.parseTemplateXML(path);
        return 0;
    }
    static const char* const schemas[] = {"ULkeyPrototype.xsd", "McuBootPrototype.xsd"};
    const QString schema = QStringLiteral(QUILLON_TEMPLATE_SCHEMAS "/") + QLatin1String(schemas[data[0] % 3]);
    Ulkey key;
    if (!key.xmlValid(path, schema) || !key.parseTemplateXML(path))
        return 0;
    if (key.ulkLoaded)
        key.xmlCheck(&key);
    return 0;
}
