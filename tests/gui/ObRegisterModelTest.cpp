// The option-byte register model apart from the page: field insertion at the
// edges of a 32-bit register, the fit check on the database's numbers, and
// the grouping of fields into registers.
#include <QtTest>

#include "pages/kpvob/ObRegisterModel.h"

namespace {

obRegField field(const std::string& reg, std::uint32_t address, const std::string& name, int offset, int width,
                 std::uint32_t defaultValue = 0)
{
    obRegField f;
    f.regName = reg;
    f.regAddress = address;
    f.fieldName = name;
    f.bitOffset = static_cast<std::uint8_t>(offset);
    f.bitWidth = static_cast<std::uint8_t>(width);
    f.defaultValue = defaultValue;
    return f;
}

} // namespace

class ObRegisterModelTest : public QObject {
    Q_OBJECT

private slots:
    void insertion_data()
    {
        QTest::addColumn<uint>("value");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("width");
        QTest::addColumn<uint>("number");
        QTest::addColumn<uint>("result");
        QTest::newRow("whole register") << 0xFFFFFFFFu << 0 << 32 << 0x12345678u << 0x12345678u;
        QTest::newRow("top bit") << 0xFFFFFFFFu << 31 << 1 << 0u << 0x7FFFFFFFu;
        QTest::newRow("upper half") << 0u << 16 << 16 << 0xABCDu << 0xABCD0000u;
        QTest::newRow("crossing bit 16") << 0xFFFFFFFFu << 8 << 12 << 0u << 0xFFF000FFu;
        // Numbers are not cut to the field: a wider default sets bits above.
        QTest::newRow("wider number") << 0u << 4 << 2 << 0xFu << 0xF0u;
    }
    void insertion()
    {
        QFETCH(uint, value);
        QFETCH(int, offset);
        QFETCH(int, width);
        QFETCH(uint, number);
        QFETCH(uint, result);
        QCOMPARE(ObRegisterModel::insert(value, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(width),
                                         number),
                 result);
    }

    void fitCheck_data()
    {
        QTest::addColumn<uint>("offset");
        QTest::addColumn<uint>("width");
        QTest::addColumn<bool>("fits");
        QTest::newRow("bit 0") << 0u << 1u << true;
        QTest::newRow("bit 31") << 31u << 1u << true;
        QTest::newRow("32 bits") << 0u << 32u << true;
        QTest::newRow("width 0") << 0u << 0u << false;
        QTest::newRow("offset 32") << 32u << 1u << false;
        QTest::newRow("one past bit 31") << 31u << 2u << false;
        QTest::newRow("33 bits") << 0u << 33u << false;
        // Numbers that an 8-bit cut would turn into a fitting field.
        QTest::newRow("width 257") << 0u << 257u << false;
        QTest::newRow("offset 256") << 256u << 1u << false;
        QTest::newRow("wrapping sum") << 1u << 0xFFFFFFFFu << false;
    }
    void fitCheck()
    {
        QFETCH(uint, offset);
        QFETCH(uint, width);
        QFETCH(bool, fits);
        QCOMPARE(ObRegisterModel::fits(offset, width), fits);
    }

    // New registers come by address, fields join by register name; a field
    // already held is skipped, one whose name no register bears is dropped.
    void grouping()
    {
        std::vector<obReg> regs = ObRegisterModel::groupFields({
            field("A", 0x10, "F1", 0, 4, 0x3),
            field("B", 0x14, "G1", 4, 4),
            field("A", 0x10, "F1", 0, 4),
            field("A", 0x10, "F2", 8, 8, 0x1FF),
            field("C", 0x14, "G2", 0, 1),
            field("A", 0x10, "F1", 12, 1),
        });
        QCOMPARE(regs.size(), std::size_t(2));
        QCOMPARE(regs[0].name, std::string("A"));
        QCOMPARE(regs[0].fields.size(), std::size_t(3));
        QCOMPARE(regs[0].fields[2].bitOffset, std::uint8_t(12));
        QCOMPARE(regs[1].fields.size(), std::size_t(1));
        ObRegisterModel::setInitialValues(regs);
        // F2's default is wider than F2 and reaches bit 16; F1 at bit 12 is 0.
        QCOMPARE(regs[0].value, 0xFFFFEFF3u);
        QCOMPARE(regs[1].value, 0xFFFFFF0Fu);
    }
};

QTEST_MAIN(ObRegisterModelTest)
#include "ObRegisterModelTest.moc"
