// Device database reader, gateway and views: the first two bytes are the
// device identifier (little-endian), the rest is that device's database
// file. A loaded device is asked for every view the programs use.
#include <string>

#include <QDir>

#include "DataGateWay.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const auto deviceId = static_cast<unsigned short>(data[0] | (data[1] << 8));
    const std::string program = fuzz::folder().toStdString();
    const QString path = QString::fromStdString(DataGateWay::databasePath(program, deviceId, 0));
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(data + 2), static_cast<qint64>(size - 2))
            != static_cast<qint64>(size - 2))
        std::abort();
    file.close();

    // A device may describe up to a bounded number of sectors whatever the
    // file's size.
    fuzz::HeapBound bound(size, 64, 160 * fuzz::kMiB);
    DataGateWay gateway(deviceId, 0, program);
    if (gateway.CheckDataState() != DataGateWay::StateLoaded)
        return 0;
    gateway.GetKpvTzenInfo();
    gateway.GetConfigurations(InterfaceType::JTAG_SWD);
    gateway.GetConfigurations(InterfaceType::Bootloader);
    for (std::uint8_t config : {std::uint8_t(0), std::uint8_t(1), std::uint8_t(2), std::uint8_t(0xFF)}) {
        for (std::uint8_t itf : {std::uint8_t(0), std::uint8_t(1)}) {
            gateway.GetConfigeDevice(config, itf);
            gateway.GetOBConfig(config, itf);
        }
    }
    return 0;
}
