// What the user is told about the product on the bus, in the window's message boxes and in
// q5cli's messages alike: one home, so that the two never say it differently.
#pragma once

#include "Platform/Os/Translate.h"

inline constexpr const char* kNoDeviceText = Q5_TR_NOOP(
    "Messages", "No compatible Kest USB device found, please check power and connection");
inline constexpr const char* kNoDeviceCaption = Q5_TR_NOOP("Messages", "No USB device");
inline constexpr const char* kTooManyText = Q5_TR_NOOP(
    "Messages",
    "Only one KEST USB device can be updated at a time. Please disconnect all but one KEST USB "
    "device");
inline constexpr const char* kTooManyCaption = Q5_TR_NOOP("Messages", "Too many USB Devices");
