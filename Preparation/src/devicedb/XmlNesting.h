// One nesting bound for every XML document the program reads (device
// database, templates, linked templates, certificate templates). The DOM
// builder and everything that walks a tree descend one call per element
// level, so a document nested deeper than any real one would run them out
// of stack; it is refused before a tree is built.
#pragma once

#include <QByteArray>
#include <QString>

class XmlNesting {
public:
    // Deeper than any document of this program needs.
    static constexpr int maxDepth = 256;

    // False, after an error naming `path`, when `content` nests elements
    // deeper than maxDepth. A document that is not well-formed passes here:
    // its parser refuses it.
    static bool withinBound(const QByteArray& content, const QString& path);
};
