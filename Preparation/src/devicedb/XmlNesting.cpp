#include "XmlNesting.h"

#include "DisplayMng.h"

#include <QXmlStreamReader>

#include <cstring>

namespace {

// Whether `text`, of `size` bytes, holds `token` at `at`.
bool startsAt(const char* text, std::size_t size, std::size_t at, const char* token)
{
    const std::size_t length = std::strlen(token);
    return length <= size - at && std::memcmp(text + at, token, length) == 0;
}

// The position just past the first `token` at or after `from`; `size`
// when there is none.
std::size_t pastToken(const char* text, std::size_t size, std::size_t from, const char* token)
{
    const std::size_t length = std::strlen(token);
    for (std::size_t at = from; at < size; ++at) {
        if (startsAt(text, size, at, token))
            return at + length;
    }
    return size;
}

// The position just past the '>' that ends the markup starting at `from`,
// whose quoted literals, comments and processing instructions (a document
// type's internal subset holds them) may hold a '>' of their own; `size`
// when the markup does not end. `attributes` counts the '=' outside quotes:
// in a start tag, one per attribute. Counting stops past `limit`.
std::size_t pastMarkup(const char* text, std::size_t size, std::size_t from, int& attributes, int limit)
{
    int brackets = 0;
    std::size_t at = from;
    while (at < size) {
        const char c = text[at];
        if (c == '"' || c == '\'') {
            const void* close = std::memchr(text + at + 1, c, size - at - 1);
            if (!close)
                return size;
            at = static_cast<std::size_t>(static_cast<const char*>(close) - text) + 1;
        } else if (startsAt(text, size, at, "<!--")) {
            at = pastToken(text, size, at + 4, "-->");
        } else if (startsAt(text, size, at, "<?")) {
            at = pastToken(text, size, at + 2, "?>");
        } else if (c == '=') {
            if (++attributes > limit)
                return size;
            ++at;
        } else if (c == '[') {
            ++brackets;
            ++at;
        } else if (c == ']') {
            --brackets;
            ++at;
        } else if (c == '>' && brackets <= 0) {
            return at + 1;
        } else {
            ++at;
        }
    }
    return size;
}

// False when a start tag of `content` carries more than `limit`
// attributes. One pass over the bytes: text is skipped up to each '<',
// comments, character data sections and processing instructions whole, and
// each tag once.
bool attributesWithin(const QByteArray& content, int limit)
{
    const char* text = content.constData();
    const std::size_t size = static_cast<std::size_t>(content.size());
    std::size_t at = 0;
    while (at < size) {
        const void* open = std::memchr(text + at, '<', size - at);
        if (!open)
            return true;
        at = static_cast<std::size_t>(static_cast<const char*>(open) - text);
        if (startsAt(text, size, at, "<!--")) {
            at = pastToken(text, size, at + 4, "-->");
        } else if (startsAt(text, size, at, "<![CDATA[")) {
            at = pastToken(text, size, at + 9, "]]>");
        } else if (startsAt(text, size, at, "<?")) {
            at = pastToken(text, size, at + 2, "?>");
        } else {
            // A start tag, an end tag or a document type declaration.
            int attributes = 0;
            at = pastMarkup(text, size, at + 1, attributes, limit);
            if (attributes > limit)
                return false;
        }
    }
    return true;
}

} // namespace

bool XmlNesting::withinBound(const QByteArray& content, const QString& path)
{
    if (!attributesWithin(content, maxAttributes)) {
        DisplayMng::getInstance()->logMessage(Error, L"XML document %s has an element with more than %d attributes",
                                              path.toUtf8().constData(), maxAttributes);
        return false;
    }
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
