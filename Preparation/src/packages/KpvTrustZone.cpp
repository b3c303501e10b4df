// The TrustZone option byte of a device, as its database describes it, and
// the value the option-byte data hold there.
#include "Preparation.h"

#include <cstdint>

#include "DataGateWay.h"

namespace {

// The option-byte views of the gateway are per core; the TrustZone byte
// belongs to the first (main) core.
constexpr int kMainCore = 1;

} // namespace

bool Preparation::getK9TzenFromDB(unsigned int deviceId, FileData* optionBytes, unsigned int* trustZoneState)
{
    DataGateWay gateway(static_cast<unsigned short>(deviceId & 0xFFFF), kMainCore);
    const unsigned long long description = gateway.GetKpvTzenInfo();
    tzOffset = static_cast<std::uint16_t>(description & 0xFFFF);
    tzWidth = static_cast<std::uint16_t>((description >> 16) & 0xFFFF);
    tzEnableValue = static_cast<std::uint16_t>((description >> 32) & 0xFFFF);
    tzDisableValue = static_cast<std::uint16_t>((description >> 48) & 0xFFFF);
    if (tzEnableValue == 0 && tzDisableValue == 0)
        return false;

    if (!optionBytes || optionBytes->segments.empty() || !trustZoneState)
        return false;
    const SegmentData& data = optionBytes->segments.front();
    // Option bytes too short to hold the TrustZone byte hold no valid value.
    if (tzOffset >= data.size || !data.isValid())
        return false;
    const std::uint8_t value = data.data()[tzOffset];
    if (value != tzEnableValue && value != tzDisableValue)
        return false;
    *trustZoneState = value;
    return true;
}
