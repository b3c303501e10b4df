// The bounds every XML document the program reads must keep (device
// database, templates, linked templates, certificate templates). The DOM
// builder and everything that walks a tree descend one call per element
// level, so a document nested deeper than any real one would run them out
// of stack; and the XML readers compare each attribute of a start tag with
// every earlier one, so a tag with many thousand attributes would keep them
// busy for seconds or minutes. Such a document is refused before a tree is
// built.
#pragma once

#include <QByteArray>
#include <QString>

class XmlNesting {
public:
    // Deeper than any document of this program needs.
    static constexpr int maxDepth = 256;
    // Far more attributes than any element of this program's documents
    // carries (a handful at most), and few enough that the readers'
    // comparisons stay cheap.
    static constexpr int maxAttributes = 256;

    // False, after an error naming `path`, when `content` nests elements
    // deeper than maxDepth or has a start tag with more than maxAttributes
    // attributes. The attributes are counted first, in one pass over the
    // bytes, so that no reader meets such a tag. A document that is not
    // well-formed passes here: its parser refuses it.
    static bool withinBound(const QByteArray& content, const QString& path);
};
