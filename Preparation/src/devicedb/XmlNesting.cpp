#include "XmlNesting.h"

#include "DisplayMng.h"

#include <QXmlStreamReader>

bool XmlNesting::withinBound(const QByteArray& content, const QString& path)
{
    // The stream reader keeps no stack of its own, so it measures any depth.
    QXmlStreamReader reader(content);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > maxDepth) {
            DisplayMng::getInstance()->logMessage(Error, L"XML document %s nests elements deeper than %d levels",
                                                  path.toUtf8().constData(), maxDepth);
            return false;
        }
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return true;
}
