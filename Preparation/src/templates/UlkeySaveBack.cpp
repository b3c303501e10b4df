// Writing the values that went into a ULK key file back into its template.
// The template is edited as text, so it keeps its layout, its comments and
// every element that is not touched.
#include "Ulkey.h"

#include "AtomicFileWriter.h"
#include "DisplayMng.h"

#include <QDomDocument>
#include <QFile>

namespace {

// Makes a text safe as XML character data. Only what would break the
// document is escaped, so values that were written correctly before come
// out byte for byte the same.
QByteArray xmlText(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1String("]]>"), QLatin1String("]]&gt;"));
    return escaped.toUtf8();
}

// The name and value that an item writes back. A Text item holds a password
// and writes nothing.
std::pair<TemplateText*, TemplateText*> savedPair(ObDataItem& item)
{
    const QString& kind = item.kind.value_or(QString());
    if (kind == QLatin1String("Data"))
        return {&item.dataName, &item.dataValue};
    if (kind == QLatin1String("Permission"))
        return {&item.permName, &item.permValue};
    if (kind == QLatin1String("Bool"))
        return {&item.boolName, &item.boolValue};
    if (kind == QLatin1String("List"))
        return {&item.listName, &item.listValue};
    if (kind == QLatin1String("File"))
        return {&item.fileName, &item.fileValue};
    if (kind == QLatin1String("Output"))
        return {&item.outputName, &item.outputValue};
    return {nullptr, nullptr};
}

} // namespace

void Ulkey::saveULKeyConf(Ulkey* key)
{
    const QString target =
        key->mode == 1 ? key->ulkTemplatePathCli : key->ulkTemplatePath.value_or(QString());
    QFile file(target);
    if (target.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    QByteArray content = file.readAll();
    file.close();

    for (ObDataItem& item : key->items) {
        auto [name, value] = savedPair(item);
        if (name && *name && value && *value)
            saveULKeyProcess(&**name, &**value, &content);
    }

    DisplayMng* display = DisplayMng::getInstance();
    const QByteArray path = target.toUtf8();
    // The edit works on text: make sure the result is still a document
    // before it replaces the template.
    QDomDocument check;
    if (!check.setContent(content, false)) {
        display->logMessage(Error, L" ULKey XML Generation Failed %s \n", path.constData());
        return;
    }
    switch (AtomicFileWriter::write(target, content)) {
    case AtomicFileWriter::Result::Written:
        break;
    case AtomicFileWriter::Result::CannotCreate:
        display->logMessage(Error, L"Fail ULkey XML Generation The File %s is already Opened \n",
                            path.constData());
        break;
    default:
        display->logMessage(Error, L" ULKey XML Generation Failed %s \n", path.constData());
        break;
    }
}

void Ulkey::saveULKeyProcess(QString* name, QString* value, QByteArray* content)
{
    if (!name || !value || !content)
        return;
    const QByteArray nameElement = "<Name>" + xmlText(*name) + "</Name>";
    const int at = content->indexOf(nameElement);
    if (at < 0)
        return;
    // The element that follows the Name: from its "<" through the ">" of the
    // first end tag after it. The search starts right after the Name
    // element, so the white space in between does not matter.
    const int open = content->indexOf('<', at + nameElement.size());
    if (open < 0)
        return;
    const int endTag = content->indexOf("</", open);
    if (endTag < 0)
        return;
    const int close = content->indexOf('>', endTag);
    if (close < 0)
        return;
    const QByteArray valueElement = "<Value>" + xmlText(*value) + "</Value>";
    if (content->mid(open, close - open + 1).contains("<Value>"))
        content->replace(open, close - open + 1, valueElement);
    else
        content->insert(open, valueElement + "\r\n\t\t");
}
