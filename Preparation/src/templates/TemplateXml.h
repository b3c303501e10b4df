// XML plumbing shared by the template readers: schema loading and
// validation, document loading, element text and the number forms that
// templates write their addresses and sizes in.
#pragma once

#include <QDomDocument>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AtomicFileWriter.h"

class QIODevice;
class QXmlSchema;

namespace TemplateXml {

// The XML Schema in the local file `schemaFile`, compiled once per content
// and process. False when the file cannot be read or does not hold a valid
// schema. Neither loading nor validation reads any other file or address.
bool loadSchema(const QString& schemaFile, QXmlSchema& schema);

// Validates what is left to read of `device` against `schema`; `location` is
// the document's own path, against which relative references resolve, and
// `linesBefore` the lines of the document read from `device` already, so
// that the places of the diagnostics on the debug channel ("schema: line 2,
// column 17: ...") are the document's own lines.
bool validate(QIODevice& device, const QXmlSchema& schema, const QString& location, int linesBefore = 0);

// The first line of an open `device` (the device is left positioned after
// it), or an empty text when the device is not open.
QByteArray readFirstLine(QIODevice& device);

// Outcome of the schema check of a template file.
enum class TemplateCheck {
    Valid,
    SchemaMissing,  // the schema cannot be read or is no valid schema
    NoDeclaration,  // the first line holds none of the accepted declarations
    TooDeep,        // elements nested past the bound of every XML reader (reported)
    Invalid,        // the rest of the file does not validate
    NotRegular,     // the template is a FIFO, a device or a folder: not read
};

// Loads `schemaFile`, reads the first line of `templateFile` (a file that
// cannot be opened reads as an empty line; neither file is read unless it
// is a regular file, so a FIFO never keeps the check waiting), which must contain one of
// `declarations` (exact substrings), and validates the file from its second
// line on against the schema with the template's path as its location.
TemplateCheck checkTemplate(const QString& templateFile, const QString& schemaFile,
                            std::initializer_list<const char*> declarations);

// checkTemplate with its refusals reported at the error level:
// `schemaMissing` (its %s takes the schema path), `noDeclaration`,
// "The template file %s is not a regular file; it is not read", or
// "XML document is invalid! Please insert a valid one." for a template that
// does not validate. True for a valid template.
bool validTemplate(const QString& templateFile, const QString& schemaFile,
                   std::initializer_list<const char*> declarations, const wchar_t* schemaMissing,
                   const wchar_t* noDeclaration);

// The document element goes to `root`; returns the document state: 1 no
// document, 2 no document element, 3 an element not named "Root", 4 "Root".
std::uint32_t findRoot(const QDomDocument* document, QDomNode& root);

// Parses `path` into a new document named "XMLProto" (no namespace
// processing). Null when the file is no regular file or cannot be read, nests its elements past
// the bound of every XML reader (reported) or is not well-formed; `failure`,
// when given, then tells why, except for the nesting, already reported.
std::unique_ptr<QDomDocument> loadDocument(const QString& path, QString* failure = nullptr);

// The element's text: its leading text and CDATA children joined, with
// comments and processing instructions among them skipped; it ends at the
// first child element. Empty when there is none.
QString text(const QDomNode& element);

// text() as UTF-8.
std::string elementText(const QDomNode& element);

// Digits only (the empty text included).
bool isDecimal(const QString& text);
// "0x" or "0X" followed by at least one hexadecimal digit of either case.
bool isHex(const QString& text);
// An unsigned 64-bit decimal number; absent for anything else (empty,
// other characters, too large).
std::optional<std::uint64_t> decimalValue(const QString& text);
// The digits after "0x"/"0X" of a hexadecimal text; absent for any other
// text or a value beyond 64 bits.
std::optional<std::uint64_t> hexValue(const QString& text);
// A hexadecimal or decimal text (the empty text is decimal 0) as a number;
// absent for anything else. A number beyond 64 bits reads as 0.
std::optional<std::uint64_t> numberValue(const QString& text);
// "0x" + lower-case hexadecimal digits without leading zeros.
QString lowerHex(std::uint64_t value);

// --- save-back: templates are edited as text, so they keep their layout,
// their comments and every element that is not touched.

// A text made safe as XML character data. Only what would break the
// document is escaped, so values that were written correctly before come
// out byte for byte the same.
QByteArray xmlText(const QString& text);

// True when every character of `text` may stand in an XML 1.0 document
// (tab, line feed, carriage return, and U+0020 on except the surrogates
// and U+FFFE/U+FFFF). Another character makes a template that every later
// check refuses, so such a value is not saved.
bool xmlCharacters(const QString& text);

// Refuses, at the error level, a value to be saved into a template that
// holds a character an XML document cannot hold; `name` names its item.
bool savableValue(const QString& name, const QString& value);

// True when `content` is still a well-formed document after a text edit.
bool isDocument(const QByteArray& content);

// How a template's values were put into its bytes for a save-back.
enum class SaveBackEdit {
    Edited,     // the bytes hold the values and are still a document
    Unreadable, // the template cannot be read again: nothing to save, nothing said
    Refused,    // a value cannot stand in the template, or the edit broke it (after a level-5 message)
};

// The words of one kind of save-back's failures: `busy` for a template
// that another program holds busy, with the path as its "%s"; `refused`
// for a template that cannot take a new file (its user may not write it,
// its folder takes no new file), with the path and the system's reason as
// its two "%s", saying that nothing was written; `failed` for any other
// failure, with the path (and the system's reason) as its "%s".
struct SaveBackWords {
    const wchar_t* busy;
    const wchar_t* refused;
    const wchar_t* failed;
};

// Checks, before any work of a run that ends with the save-back into the
// template `path`, that the template will take its values; false, after
// saying why at the error level, when the write would be refused. A
// template that cannot be read gets no values and passes.
bool saveBackPossible(const QString& path, const SaveBackWords& words);

// Reports, at the error level, the failed save-back of the template `path`
// that ended with `result`, in `words`.
void reportSaveBackFailure(const QString& path, AtomicFileWriter::Result result, const SaveBackWords& words);

// Sets one child of an item: the element whose "Name" child reads exactly
// "<Name>" + name + "</Name>" (the first in document order; markup inside
// comments, CDATA sections and attribute values is not an element). The
// item's last `child` element, wherever it stands among its children and
// self-closing or not, becomes "<child>" + text + "</child>"; without one,
// and with `insert`, that element followed by a CRLF and two tabs goes in
// front of whatever follows the Name element. No other child is touched.
// False when there is no such item.
bool setItemChild(QByteArray& content, const QString& name, const char* child, const QString& text,
                  bool insert);

// One child to set in the items of a ULK template: the item is the
// element at `position` among the item elements of the template's Obdata
// (its child elements other than Info, Hash and DA, in document order),
// and it is set only when that element is named `kind` and its Name
// element reads exactly "<Name>" + name + "</Name>".
struct ItemChild {
    std::size_t position;
    QString kind;
    QString name;
    QString text;
};

// Sets the `child` element of every item of `values` as setItemChild does
// (the item's last such child replaced, or, with `insert`, a new one in
// front of whatever follows the item's Name element), finding each item by
// its kind and position, never by its name, so that items of different
// kinds that share a name each keep their own value. One pass over the
// content whatever the number of items. False when the content is not
// well-formed markup; an item that is not there, is of another kind or has
// no Name element for an insertion is left as it is.
bool setItemChildren(QByteArray& content, const char* child, const std::vector<ItemChild>& values, bool insert);

// One child to set in an item found by its name, as setItemChild does.
struct NamedChild {
    QString name;
    QByteArray child;
    QString text;
    bool insert;
};

// The edits of setItemChild for every entry of `values`, in their order,
// made in one pass over the content whatever the number of items: the
// outcome is that of calling setItemChild for each entry in turn (several
// values for one child of an item: the last one is written). False when the
// content is not well-formed markup.
bool setNamedItemChildren(QByteArray& content, const std::vector<NamedChild>& values);

// The folder of a template path: everything before its last "/", or the
// working folder for a path without any folder (never the root).
QString folderOf(const QString& path);

} // namespace TemplateXml
