// Shared pieces of the template suites: temporary template files, the
// shipped schemas and the sample templates.
#pragma once

#include "CapturedMessages.h"
#include "DataGateWay.h"
#include "Ulkey.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

inline const char* const kDeclarationLine = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

inline QString shippedSchema(const char* name)
{
    return QString::fromStdString(DataGateWay::programFolder()) + QStringLiteral("/Template/")
        + QLatin1String(name);
}

inline QString ulkSchema()
{
    return shippedSchema("ULkeyPrototype.xsd");
}

inline QString sampleTemplate(const char* name)
{
    return QStringLiteral(TEMPLATE_EXAMPLES "/") + QLatin1String(name);
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The message the manager delivers for an error of text `text`.
inline CapturedMessage errorMessage(const std::wstring& text)
{
    return {Error, L"Error: " + text};
}

// A ULK template around the given Obdata content.
inline QByteArray ulkTemplate(const QByteArray& obdata)
{
    return QByteArray(kDeclarationLine) + "<Root>\n\t<Obdata>\n" + obdata + "\t</Obdata>\n</Root>\n";
}

// An MCUboot template around the given McubootFormat content.
inline QByteArray mcubootTemplate(const QByteArray& format)
{
    return QByteArray(kDeclarationLine) + "<Root>\n\t<McubootFormat>\n" + format
        + "\t</McubootFormat>\n</Root>\n";
}

inline QString mcubootSchema()
{
    return shippedSchema("McuBootPrototype.xsd");
}

// Suites that write template files into a fresh folder and watch the
// messages their calls raise.
class TemplateTest : public MessageCaptureTest {
protected:
    QString write(const QByteArray& content, const QString& name = QStringLiteral("t.xml"))
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return path;
    }

    // Parses `obdata` wrapped as a ULK template into `key`.
    bool parse(Ulkey& key, const QByteArray& obdata)
    {
        return key.parseTemplateXML(write(ulkTemplate(obdata)));
    }

    std::wstring lastError() const
    {
        for (auto it = captured.messages().rbegin(); it != captured.messages().rend(); ++it)
            if (it->level == Error)
                return it->text;
        return std::wstring();
    }

    QTemporaryDir dir;
};
