// Writing the values that went into a ULK key file back into its template.
// The template is edited as text, so it keeps its layout, its comments and
// every element that is not touched.
#include "Ulkey.h"

#include "AtomicFileWriter.h"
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

TemplateXml::SaveBackEdit Ulkey::editULKeyConf(Ulkey* key, QString& target, QByteArray& content)
{
    target = ulKeyConfTarget(*key);
    content.clear();
    QFile file(target);
    if (target.isEmpty() || !file.open(QIODevice::ReadOnly))
        return TemplateXml::SaveBackEdit::Unreadable;
    content = file.readAll();
    file.close();

    for (ObDataItem& item : key->items) {
        auto [name, value] = savedPair(item);
        if (name && *name && value && *value && !TemplateXml::savableValue(**name, **value))
            return TemplateXml::SaveBackEdit::Refused;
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
    // The edit works on text: the result must still be a document.
    if (!TemplateXml::setItemChildren(content, "Value", values, true) || !TemplateXml::isDocument(content)) {
        reportULKeyConfFailure(target, AtomicFileWriter::Result::CheckFailed);
        return TemplateXml::SaveBackEdit::Refused;
    }
    return TemplateXml::SaveBackEdit::Edited;
}

namespace {

// The words of a save-back into a ULK template that failed.
const TemplateXml::SaveBackWords kULKeyConfWords{
    L"Fail ULkey XML Generation The File %s is already Opened \n",
    L"Fail ULkey XML Generation The template %s cannot be written: %s; nothing was written \n",
    L" ULKey XML Generation Failed %s \n"};

} // namespace

void Ulkey::reportULKeyConfFailure(const QString& target, AtomicFileWriter::Result result)
{
    TemplateXml::reportSaveBackFailure(target, result, kULKeyConfWords);
}

QString Ulkey::ulKeyConfTarget(const Ulkey& key)
{
    return key.mode == 1 ? key.ulkTemplatePathCli : key.ulkTemplatePath.value_or(QString());
}

bool Ulkey::ulKeyConfPossible(const Ulkey& key)
{
    return TemplateXml::saveBackPossible(ulKeyConfTarget(key), kULKeyConfWords);
}

void Ulkey::saveULKeyConf(Ulkey* key)
{
    QString target;
    QByteArray content;
    if (editULKeyConf(key, target, content) != TemplateXml::SaveBackEdit::Edited)
        return;
    const AtomicFileWriter::Result result = AtomicFileWriter::write(target, content);
    if (result != AtomicFileWriter::Result::Written)
        reportULKeyConfFailure(target, result);
}

void Ulkey::saveULKeyProcess(QString* name, QString* value, QByteArray* content)
{
    if (!name || !value || !content)
        return;
    TemplateXml::setItemChild(*content, *name, "Value", *value, true);
}
