// The K9 certificate template shipped beside the programs: it passes the
// schema check and reads into the items the certificate page builds its
// form from, with a 16-bit permissions mask of one region.
#include "CapturedMessages.h"
#include "DataGateWay.h"
#include "DeviceIds.h"
#include "PrepGenCertifDA.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Builds the template's path from the program folder, a fixed subfolder and file prefix, and the
// text form of the K9 device identifier.
QString shippedK9Template()
{
    return QString::fromStdString(DataGateWay::programFolder())
        + QStringLiteral("/QLN_CertifGen_Data_Base/Velmo_CertifGen_DB_")
        + QString::fromStdString(DataGateWay::identifierText(DeviceIdK9)) + QStringLiteral(".xml");
}

// Copies the item's value list into a QStringList so that one EXPECT_EQ compares the whole list
// and its order.
QStringList texts(const std::vector<QString>& values)
{
    return QStringList(values.begin(), values.end());
}

TEST(ShippedCertifTemplate, K9TemplateValidatesAndReadsIntoEveryItem)
{
    CapturedMessages captured;
    // Checks that the identifier text puts the path on the expected file name.
    EXPECT_TRUE(shippedK9Template().endsWith(QStringLiteral("/Velmo_CertifGen_DB_0x490.xml")));
    PrepGenCertifDA reader;
    ASSERT_TRUE(reader.xmlValid(shippedK9Template()));
    // A second, fresh object parses, so the parse is checked apart from any state the schema check
    // leaves.
    PrepGenCertifDA parser;
    ASSERT_TRUE(parser.parseTemplateXML(shippedK9Template()));
    EXPECT_TRUE(captured.messages().empty());

    QStringList kinds;
    // An item without a kind adds an empty string, which makes the list comparison fail rather
    // than this loop.
    for (const YmlDataItem& item : parser.items)
        kinds << item.kind.value_or(QString());
    EXPECT_EQ(kinds, (QStringList{"role", "issuer_key", "subject_key", "usage", "oem_constraint",
                                  "soc_class", "soc_id", "PSA_security_lifecycle_state",
                                  "IMPLEMENTATION_DEFINED_state", "permissions_mask"}));
    for (const YmlDataItem& item : parser.items) {
        // Labels every failure below with the item's kind.
        SCOPED_TRACE(item.kind->toStdString());
        // Every row of the form is shown.
        for (const TemplateText* hidden :
             {&item.issuerKeyHidden, &item.subjectKeyHidden, &item.roleHidden, &item.usageHidden,
              &item.lifecycleHidden, &item.implementationHidden, &item.oemConstraintHidden,
              &item.socIdHidden, &item.socClassHidden})
            EXPECT_NE(hidden->value_or(QString()), QStringLiteral("1"));
        // Only these kinds carry extra checks; the other kinds are checked just for visible rows.
        if (*item.kind == QLatin1String("role")) {
            EXPECT_EQ(texts(item.roleValues), (QStringList{"ROOT", "INTERMEDIATE", "LEAF"}));
        } else if (*item.kind == QLatin1String("usage")) {
            EXPECT_EQ(texts(item.usageValues), (QStringList{"STANDARD", "RMA"}));
        } else if (*item.kind == QLatin1String("PSA_security_lifecycle_state")) {
            EXPECT_EQ(texts(item.lifecycleValues),
                      (QStringList{"UNKNOWN", "ASSEMBLY AND TEST", "PSA ROT PROVISIONING", "SECURED",
                                   "NON PSA ROT DEBUG", "RECOVERABLE PSA ROT DEBUG", "DECOMMISSIONED"}));
        } else if (*item.kind == QLatin1String("soc_class")) {
            EXPECT_EQ(item.socClassDefault, QString::fromStdString(DataGateWay::identifierText(DeviceIdK9)));
        } else if (*item.kind == QLatin1String("permissions_mask")) {
            EXPECT_EQ(item.nBit, QStringLiteral("16"));
            ASSERT_EQ(item.regions.size(), 1u);
            // Four fields of four bits, one button per value, that fill the
            // region from bit 0 up without gaps.
            int bit = 0;
            // bit is where the next field must start: fields at 0, 4, 8 and 12 leave it at 16,
            // matching nBit.
            for (const Biit& field : item.regions[0].bits) {
                EXPECT_EQ(field.bitOffset, QString::number(bit));
                EXPECT_EQ(field.bitWidth, QStringLiteral("4"));
                EXPECT_EQ(field.values.size(), 4u);
                bit += 4;
            }
            // Four-bit fields that reach exactly 16 mean four fields fill the region with none
            // left over.
            EXPECT_EQ(bit, 16);
        }
    }
}

} // namespace
