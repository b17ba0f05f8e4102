// The product's USB ids: the same two constants wherever the product is matched (the udev rule in
// packaging/ names them too).
#pragma once

#include <cstdint>

inline constexpr uint16_t Q5_USB_VENDOR_ID = 0x2B94;
inline constexpr uint16_t Q5_USB_PRODUCT_ID = 0x5105;
