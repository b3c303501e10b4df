// Writing the values that went into a ULK key file back into its template.
// The template is edited as text, so it keeps its layout, its comments and
// every element that is not touched.
#include "Ulkey.h"

#include "AtomicFileWriter.h"

#include "DisplayMng.h"
#include "TemplateXml.h"

#include <QFile>

namespace {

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
        if (name && *name && value && *value && !TemplateXml::savableValue(**name, **value))
            return;
    }
    // Each value goes to its own item, found by its kind and position in
    // the template: a List, File or Permission item named like a Data item
    // keeps its value apart from the Data item's. One pass over the
    // template for all items.
    std::vector<TemplateXml::ItemChild> values;
    for (std::size_t position = 0; position < key->items.size(); ++position) {
        ObDataItem& item = key->items[position];
        auto [name, value] = savedPair(item);
        if (name && *name && value && *value)
            values.push_back({position, *item.kind, **name, **value});
    }
    DisplayMng* display = DisplayMng::getInstance();
    const QByteArray path = target.toUtf8();
    if (!TemplateXml::setItemChildren(content, "Value", values, true)) {
        display->logMessage(Error, L" ULKey XML Generation Failed %s \n", path.constData());
        return;
    }
    switch (TemplateXml::saveEdited(target, content)) {
    case TemplateXml::SaveResult::Written:
        break;
    case TemplateXml::SaveResult::CannotCreate:
        display->logMessage(Error, L"Fail ULkey XML Generation The File %s is already Opened \n",
                            path.constData());
        break;
    case TemplateXml::SaveResult::NotDocument:
        display->logMessage(Error, L" ULKey XML Generation Failed %s \n", path.constData());
        break;
    case TemplateXml::SaveResult::Failed:
        // With the system's reason and what became of the template.
        display->logMessage(Error, L" ULKey XML Generation Failed %s \n",
                            AtomicFileWriter::failureDetail(target).toUtf8().constData());
        break;
    }
}

void Ulkey::saveULKeyProcess(QString* name, QString* value, QByteArray* content)
{
    if (!name || !value || !content)
        return;
    TemplateXml::setItemChild(*content, *name, "Value", *value, true);
}
