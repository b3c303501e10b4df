// The maker's numeric identifiers of the device series. An identifier names
// the series' device-database file and is what the front ends hand to the
// engine and to the option-byte editor.
#pragma once

enum DeviceId : unsigned int {
    DeviceIdR3 = 0x450,   // R3Ex/R3Dx, single-core and dual-core descriptions
    DeviceIdR3MN = 0x451, // R3M/R3N
    DeviceIdR3C = 0x452,
    DeviceIdP6Q = 0x460,
    DeviceIdP8 = 0x461,
    DeviceIdJ5 = 0x470,
    DeviceIdJ8 = 0x471,
    DeviceIdT4AB = 0x480, // T4A/T4B
    DeviceIdT4Gx = 0x481,
    DeviceIdK9 = 0x490,
};
