// Small device-database documents written to a temporary folder.
#pragma once

#include "DataGateWay.h"
#include "DomParser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace devdb {

// A database document holding `devices` under "Root".
inline std::string database(const std::string& devices)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n" + devices + "\n</Root>\n";
}

// One "Device" element with the given identifier text and further children.
inline std::string device(const std::string& id, const std::string& body = std::string())
{
    return "<Device><DeviceID>" + id + "</DeviceID>" + body + "</Device>";
}

// A storage peripheral named `name` with the children `body`.
inline std::string storagePeripheral(const std::string& name, const std::string& body)
{
    return "<peripherals><Peripheral><name>" + name + "</name><type>Storage</type>" + body
        + "</Peripheral></peripherals>";
}

// An option-byte peripheral whose only bank (in a section for configuration
// 1) holds one register with the bits `bits`.
inline std::string optionBytes(const std::string& bits, const std::string& sectionConfig = "1")
{
    return "<peripherals><Peripheral><name>Option Bytes</name><type>Configuration</type>"
           "<Configuration config=\""
        + sectionConfig
        + "\"><Bank><Parameters name=\"OB\" size=\"0x10\" address=\"0x1000\"/>"
          "<Category><name>User</name><Field><Parameters name=\"OPTR\" size=\"0x4\" "
          "address=\"0x1000\"/><AssignedBits>"
        + bits + "</AssignedBits></Field></Category></Bank></Configuration></Peripheral></peripherals>";
}

class TempFolder {
public:
    TempFolder() { EXPECT_TRUE(dir.isValid()); }

    std::string path() const { return dir.path().toStdString(); }

    // Writes `content` to `name` inside the folder (sub-folders are made)
    // and returns the file's path.
    std::string write(const std::string& name, const std::string& content) const
    {
        const QString file = dir.filePath(QString::fromStdString(name));
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content.data(), static_cast<qint64>(content.size()));
        return file.toStdString();
    }

    // Places `content` where a gateway for (deviceId, coreType) looks when
    // this folder stands for the program's folder.
    void writeDatabase(unsigned short deviceId, int coreType, const std::string& content) const
    {
        const std::string file = DataGateWay::databasePath(path(), deviceId, coreType);
        write(file.substr(path().size() + 1), content);
    }

private:
    QTemporaryDir dir;
};

// Parses `document` and asks for `deviceId`.
struct Parsed {
    std::uint32_t state = 0;
    std::unique_ptr<Device> device;
};

inline Parsed parse(const std::string& document, std::uint16_t deviceId)
{
    TempFolder folder;
    DomParser parser(folder.write("db.xml", document));
    Parsed result;
    result.device = parser.GetDevice(deviceId);
    result.state = parser.CheckDataState();
    return result;
}

// The device `id` of a document made of one device with `body`; fails the
// test when it does not load.
inline std::unique_ptr<Device> parseDevice(const std::string& body, std::uint16_t id = 0x5A)
{
    Parsed p = parse(database(device("0x5A", body)), id);
    EXPECT_EQ(p.state, DomParser::StateUsable);
    EXPECT_NE(p.device, nullptr);
    return std::move(p.device);
}

// The reader state after asking for device 0x5A of one device with `body`.
inline std::uint32_t stateAfterReading(const std::string& body)
{
    return parse(database(device("0x5A", body)), 0x5A).state;
}

} // namespace devdb
